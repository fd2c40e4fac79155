#pragma once

#include <httplib.h>

#include <cstddef>

namespace orv::refserver {

// An httplib server that answers one request per connection on a stream of its own,
// so that a handler can make the connection end early: with no answer at all, or after
// part of the announced body.
class HttpServer : public httplib::Server {
public:
    // The current request's connection closes without any answer.
    static void DropCurrentConnection();
    // The current answer stops after its headers and `bodyBytes` bytes of body;
    // a negative value means half of its Content-Length.
    static void TruncateCurrentAnswer(long long bodyBytes);

private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace orv::refserver
