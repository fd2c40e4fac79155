#pragma once

#include <string>

struct AVFormatContext;

namespace orv {

// The demuxer reads an audio file through a descriptor opened here, not by its name: a named
// pipe or device put at the path is refused at once (the library's own open would wait for a
// writer for good), and nothing put at the path later is read instead. Links are followed.
// The path still tells the demuxer the file's extension. An http(s) URL is a stream, which the
// library opens and reads itself. 0 or an FFmpeg error code: the
// system's for a path that cannot be opened, AVERROR(EINVAL) for anything but a regular file.
int OpenAudioInput(const std::string& path, AVFormatContext** out);
// Closes a context from OpenAudioInput together with its input; null is fine.
void CloseAudioInput(AVFormatContext* context);

}  // namespace orv
