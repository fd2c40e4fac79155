#include "audio/AudioFileInput.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/RegularFile.h"

namespace orv {

namespace {

constexpr int kReadBufferBytes = 64 * 1024;

struct Input {
    platform::RegularFile file;
    int64_t position = 0;
};

int ReadInput(void* opaque, uint8_t* buffer, int size) {
    auto* in = static_cast<Input*>(opaque);
    const auto n = in->file.ReadAt(static_cast<uint64_t>(in->position), reinterpret_cast<char*>(buffer),
                                   static_cast<size_t>(size));
    if (!n) return AVERROR(EIO);
    if (*n == 0) return AVERROR_EOF;
    in->position += static_cast<int64_t>(*n);
    return static_cast<int>(*n);
}

int64_t SeekInput(void* opaque, int64_t offset, int whence) {
    auto* in = static_cast<Input*>(opaque);
    whence &= ~AVSEEK_FORCE;
    int64_t base = 0;
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        const auto size = in->file.Size();
        if (!size) return AVERROR(EIO);
        if (whence == AVSEEK_SIZE) return static_cast<int64_t>(*size);
        base = static_cast<int64_t>(*size);
    } else if (whence == SEEK_CUR) {
        base = in->position;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset > std::numeric_limits<int64_t>::max() - base || base + offset < 0) return AVERROR(EINVAL);
    in->position = base + offset;
    return in->position;
}

// The library may have replaced the buffer it was given; it is freed through the context.
void FreeIo(AVIOContext* io) {
    if (!io) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

}  // namespace

int OpenAudioInput(const std::string& path, AVFormatContext** out) {
    *out = nullptr;
    // A stream has no path in the file system that something could be planted at: the library
    // reads it itself.
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) {
        return avformat_open_input(out, path.c_str(), nullptr, nullptr);
    }
    auto file = platform::RegularFile::Open(path, platform::RegularFile::Mode::ReadThroughLinks, false);
    if (!file) return AVERROR(file.error());
    auto input = std::make_unique<Input>(Input{std::move(*file), 0});
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
    if (!buffer) return AVERROR(ENOMEM);
    AVIOContext* io = avio_alloc_context(buffer, kReadBufferBytes, 0, input.get(), &ReadInput, nullptr, &SeekInput);
    if (!io) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        FreeIo(io);
        return AVERROR(ENOMEM);
    }
    context->pb = io;
    // The name only serves the format probe; the bytes come from `io`. A failed open frees the
    // context but leaves the input to us.
    const int r = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        FreeIo(io);
        return r;
    }
    (void)input.release();  // owned by the context's input from now on
    *out = context;
    return 0;
}

void CloseAudioInput(AVFormatContext* context) {
    if (!context) return;
    if (!(context->flags & AVFMT_FLAG_CUSTOM_IO)) {
        avformat_close_input(&context);
        return;
    }
    AVIOContext* io = context->pb;
    avformat_close_input(&context);
    if (!io) return;
    delete static_cast<Input*>(io->opaque);
    FreeIo(io);
}

}  // namespace orv
