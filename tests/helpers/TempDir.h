#pragma once

#include <string>

namespace orv::test {

// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `data` to `path`, creating missing parent folders.
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFileText(const std::string& path);

}  // namespace orv::test
