#include "audio/AudioDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/AudioFileInput.h"

namespace orv {

namespace {

constexpr int64_t kNoEnd = INT64_MAX;
// Input samples decoded ahead of a seek target, so that the decoder's overlap and the
// resampler's filter hold real signal when the first wanted frame comes out.
constexpr int64_t kDecoderPrerollSamples = 4608;
constexpr int64_t kResamplerMargin = 256;
// An MP3 frame may take its data from up to this many bytes of the frames before it (the bit
// reservoir); a frame's own header, checksum and side information take at most the other.
constexpr int64_t kMp3MaxReservoirBytes = 511;
constexpr int64_t kMp3MaxFrameOverheadBytes = 4 + 2 + 32;
// A file whose packets yield less than its scan promised is padded by at most this much;
// beyond that it is damaged and simply ends early.
constexpr uint64_t kMaxPadFrames = AudioDecoder::kSampleRate;

bool IsPcmCodec(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && std::strncmp(d->name, "pcm_", 4) == 0;
}

// Codecs whose every packet decodes, on its own and at once, to exactly its duration in
// samples; only for these does the packet scan give positions as well as the length.
bool IsIndexableCodec(AVCodecID id) {
    return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_FLAC ||
           IsPcmCodec(id);
}

struct PacketInfo {
    int64_t pos;       // byte offset in the file
    int64_t rawStart;  // index of its first decoded sample, counted from the file start
};

struct ScanResult {
    bool usable = false;
    std::vector<PacketInfo> index;
    int64_t rawBegin = 0;
    int64_t rawEnd = 0;
};

struct FormatCloser {
    void operator()(AVFormatContext* f) const { CloseAudioInput(f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

int OpenFormat(const std::string& path, FormatPtr& out, int& streamIndex) {
    AVFormatContext* raw = nullptr;
    int r = OpenAudioInput(path, &raw);
    if (r < 0) return r;
    FormatPtr fmt(raw);
    r = avformat_find_stream_info(fmt.get(), nullptr);
    if (r < 0) return r;
    r = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (r < 0) return r;
    streamIndex = r;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (int(i) != streamIndex) fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    out = std::move(fmt);
    return 0;
}

// Reads every packet of a freshly opened `fmt` once (no decoding; what probing read is
// buffered and comes first): the exact number of samples the file holds and where each
// packet starts. Not usable when a duration is missing or not a whole number of samples, or
// when packets share a byte position.
ScanResult ScanPackets(FormatPtr fmt, int stream, int sampleRate) {
    ScanResult result;
    const AVRational tb = fmt->streams[stream]->time_base;
    const bool flac = fmt->streams[stream]->codecpar->codec_id == AV_CODEC_ID_FLAC;
    AVPacket* pkt = av_packet_alloc();
    AVPacket* last = av_packet_alloc();
    if (!pkt || !last) {
        av_packet_free(&pkt);
        av_packet_free(&last);
        return result;
    }
    int64_t lastSamples = 0;
    int64_t raw = 0;
    int64_t endDiscard = 0;
    int64_t lastPos = -1;
    bool first = true;
    bool ok = true;
    while (ok && av_read_frame(fmt.get(), pkt) >= 0) {
        if (pkt->stream_index == stream) {
            // duration × tb × rate must be a whole number of samples
            const __int128 num = __int128(pkt->duration) * tb.num * sampleRate;
            if (pkt->duration <= 0 || num % tb.den != 0 || pkt->pos <= lastPos) {
                ok = false;
            } else {
                result.index.push_back({pkt->pos, raw});
                lastPos = pkt->pos;
                size_t size = 0;
                const uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
                if (skip && size >= 8) {
                    // Samples to drop at the start and at the end, two little-endian 32-bit counts.
                    if (first) result.rawBegin = int64_t(AV_RL32(skip));
                    endDiscard += int64_t(AV_RL32(skip + 4));
                }
                lastSamples = int64_t(num / tb.den);
                raw += lastSamples;
                first = false;
                if (flac) {
                    av_packet_unref(last);
                    if (av_packet_ref(last, pkt) < 0) ok = false;
                }
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // A file cut short ends in a partial frame, which its checksum gives away and which decodes
    // to nothing: it does not count.
    if (ok && flac && last->size > 0 && !result.index.empty() &&
        av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, last->data, size_t(last->size)) != 0) {
        result.index.pop_back();
        raw -= lastSamples;
    }
    av_packet_free(&last);
    result.rawEnd = raw - endDiscard;
    result.usable = ok && !result.index.empty() && result.rawEnd > result.rawBegin;
    return result;
}

}  // namespace

struct AudioDecoder::State {
    std::string path;
    FormatPtr fmt;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int inRate = 0;
    int inChannels = 0;
    AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;

    bool indexed = false;          // positions are known after a seek
    bool positionsFromPts = false;  // from packet times (PCM) rather than from `index`
    std::vector<PacketInfo> index;
    int64_t rawBegin = 0;
    int64_t rawEnd = kNoEnd;
    bool lengthKnown = false;
    uint64_t length = 0;

    // Pipeline position.
    int64_t rawPos = 0;     // raw index of the next sample the codec hands out
    int64_t feedStart = 0;  // raw samples before this are not resampled
    uint64_t emitPos = 0;   // output index of the next frame the resampler hands out
    uint64_t cursor = 0;    // output index of the next frame Read delivers
    bool inputDone = false;  // the codec has been told there is no more input
    bool ended = false;      // nothing more will come out of the pipeline
    std::vector<float> pending;  // interleaved frames from `cursor` on
    size_t pendingPos = 0;       // floats of `pending` already delivered
    std::vector<float> convBuf;

    ~State() { CloseStreams(); }

    void CloseStreams() {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        swr_free(&swr);
        avcodec_free_context(&codec);
        fmt.reset();
    }

    int OpenStreams() {
        int r = OpenFormat(path, fmt, stream);
        if (r < 0) return r;
        const AVCodecParameters* par = fmt->streams[stream]->codecpar;
        const AVCodec* dec = avcodec_find_decoder(par->codec_id);
        if (!dec) return AVERROR_DECODER_NOT_FOUND;
        codec = avcodec_alloc_context3(dec);
        if (!codec) return AVERROR(ENOMEM);
        r = avcodec_parameters_to_context(codec, par);
        if (r < 0) return r;
        codec->pkt_timebase = fmt->streams[stream]->time_base;
        // With known positions we trim delay and padding ourselves, so that every packet
        // yields exactly its duration whether or not it follows a seek.
        if (indexed) codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        r = avcodec_open2(codec, dec, nullptr);
        if (r < 0) return r;
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        if (!pkt || !frame) return AVERROR(ENOMEM);
        inRate = codec->sample_rate;
        inChannels = codec->ch_layout.nb_channels;
        inFormat = codec->sample_fmt;
        if (inRate <= 0 || inChannels <= 0) return AVERROR_INVALIDDATA;
        return MakeResampler();
    }

    // For the codec's announced layout, or for `layout` when frames turn out otherwise.
    int MakeResampler(const AVChannelLayout* layout = nullptr) {
        swr_free(&swr);
        if (!layout) layout = &codec->ch_layout;
        AVChannelLayout inLayout;
        if (layout->order == AV_CHANNEL_ORDER_UNSPEC || layout->nb_channels != inChannels) {
            av_channel_layout_default(&inLayout, inChannels);
        } else if (av_channel_layout_copy(&inLayout, layout) < 0) {
            return AVERROR(ENOMEM);
        }
        AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
        int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, kSampleRate, &inLayout, inFormat, inRate, 0,
                                    nullptr);
        av_channel_layout_uninit(&inLayout);
        if (r < 0) return r;
        if (inChannels == 1) {
            // A mono file sounds at full level on both sides.
            const double matrix[2] = {1.0, 1.0};
            r = swr_set_matrix(swr, matrix, 1);
            if (r < 0) return r;
        }
        return swr_init(swr);
    }

    void ResetPosition(uint64_t visibleStart, int64_t feedFrom, uint64_t emitFrom, int64_t rawFrom) {
        pending.clear();
        pendingPos = 0;
        cursor = visibleStart;
        feedStart = feedFrom;
        emitPos = emitFrom;
        rawPos = rawFrom;
        inputDone = false;
        ended = false;
    }

    void Emit(const float* data, uint64_t frames) {
        uint64_t skip = 0;
        const uint64_t visible = cursor + (pending.size() - pendingPos) / kChannels;
        if (emitPos < visible) skip = std::min(frames, visible - emitPos);
        uint64_t take = frames - skip;
        if (lengthKnown) {
            const uint64_t from = emitPos + skip;
            take = from >= length ? 0 : std::min(take, length - from);
        }
        if (take > 0) pending.insert(pending.end(), data + skip * kChannels, data + (skip + take) * kChannels);
        emitPos += frames;
    }

    int Resample(const uint8_t** in, int count) {
        const int cap = swr_get_out_samples(swr, count);
        if (cap < 0) return cap;
        if (cap == 0) return 0;
        convBuf.resize(size_t(cap) * kChannels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(convBuf.data())};
        const int got = swr_convert(swr, out, cap, in, count);
        if (got < 0) return got;
        Emit(convBuf.data(), uint64_t(got));
        return 0;
    }

    int ProcessFrame() {
        // Streams may change format midway (an MP3 switching between mono and stereo frames):
        // the resampler follows, so that it never reads channels the frame does not have.
        if (frame->format != inFormat || frame->sample_rate != inRate || frame->ch_layout.nb_channels != inChannels) {
            if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) return AVERROR_INVALIDDATA;
            inFormat = AVSampleFormat(frame->format);
            inRate = frame->sample_rate;
            inChannels = frame->ch_layout.nb_channels;
            const int r = MakeResampler(&frame->ch_layout);
            if (r < 0) return r;
        }
        const int64_t r0 = rawPos;
        const int64_t n = frame->nb_samples;
        rawPos += n;
        const int64_t a = std::max(r0, feedStart);
        const int64_t b = std::min(r0 + n, rawEnd);
        if (a >= b) return 0;
        const int64_t offset = a - r0;
        const int bytes = av_get_bytes_per_sample(inFormat);
        const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
        if (av_sample_fmt_is_planar(inFormat)) {
            for (int c = 0; c < inChannels && c < AV_NUM_DATA_POINTERS; ++c) {
                in[c] = frame->extended_data[c] + offset * bytes;
            }
        } else {
            in[0] = frame->extended_data[0] + offset * bytes * inChannels;
        }
        return Resample(in, int(b - a));
    }

    int FinishPipeline() {
        int r = Resample(nullptr, 0);  // drains the resampler's delay
        if (r < 0) return r;
        if (lengthKnown && emitPos < length && length - emitPos <= kMaxPadFrames) {
            const std::vector<float> silence(size_t(length - emitPos) * kChannels, 0.0f);
            Emit(silence.data(), length - emitPos);
        }
        ended = true;
        return 0;
    }

    // Decodes until at least one frame is pending or the audio has ended.
    int Produce() {
        while (pendingPos >= pending.size() && !ended) {
            if (pendingPos > 0) {
                pending.clear();
                pendingPos = 0;
            }
            if (rawPos >= rawEnd) {
                int r = FinishPipeline();
                if (r < 0) return r;
                continue;
            }
            int r = avcodec_receive_frame(codec, frame);
            if (r == 0) {
                r = ProcessFrame();
                av_frame_unref(frame);
                if (r < 0) return r;
                continue;
            }
            if (r == AVERROR_EOF) {
                r = FinishPipeline();
                if (r < 0) return r;
                continue;
            }
            // A damaged packet is dropped, as players conceal it; the error may surface here or
            // when the packet is sent.
            if (r == AVERROR_INVALIDDATA) continue;
            if (r != AVERROR(EAGAIN)) return r;
            if (inputDone) return AVERROR_BUG;
            r = av_read_frame(fmt.get(), pkt);
            if (r == AVERROR_EOF) {
                inputDone = true;
                r = avcodec_send_packet(codec, nullptr);
                if (r < 0 && r != AVERROR_EOF) return r;
                continue;
            }
            if (r < 0) return r;
            if (pkt->stream_index == stream) {
                r = avcodec_send_packet(codec, pkt);
                av_packet_unref(pkt);
                if (r < 0 && r != AVERROR_INVALIDDATA) return r;
            } else {
                av_packet_unref(pkt);
            }
        }
        return 0;
    }

    // Starts decoding again from the file's first packet.
    int Rewind(uint64_t visibleStart) {
        CloseStreams();
        int r = OpenStreams();
        if (r < 0) return r;
        ResetPosition(visibleStart, rawBegin, 0, 0);
        return 0;
    }

    // The last packet that starts at or before raw sample `raw`.
    size_t PacketAt(int64_t raw) const {
        const auto it = std::upper_bound(index.begin(), index.end(), raw,
                                         [](int64_t v, const PacketInfo& p) { return v < p.rawStart; });
        return it == index.begin() ? 0 : size_t(it - index.begin()) - 1;
    }

    // Where decoding starts so that sample `rawFeed` comes out right: at the packet holding
    // `rawPreroll`, and for MP3 early enough that the frame before the wanted one finds its
    // whole bit reservoir. Small frames (low or variable bit rates) hold little of it each.
    size_t PrerollPacket(int64_t rawPreroll, int64_t rawFeed) const {
        const size_t start = PacketAt(rawPreroll);
        const size_t wanted = PacketAt(rawFeed);
        if (codec->codec_id != AV_CODEC_ID_MP3 || wanted == 0) return start;
        size_t from = wanted - 1;
        for (int64_t reservoir = 0; from > 0 && reservoir < kMp3MaxReservoirBytes;) {
            --from;
            reservoir += std::max<int64_t>(0, index[from + 1].pos - index[from].pos - kMp3MaxFrameOverheadBytes);
        }
        return std::min(start, from);
    }

    int SeekIndexed(uint64_t target) {
        // Start the resampler where its phase matches a decode from the file start: input
        // positions that are multiples of `inBlock` map onto whole output frames.
        const int64_t g = std::gcd(int64_t(inRate), int64_t(kSampleRate));
        const int64_t inBlock = inRate / g;
        const int64_t outBlock = int64_t(kSampleRate) / g;
        const int64_t wanted = int64_t(target / outBlock) * inBlock +
                               int64_t(target % outBlock) * inBlock / outBlock;
        const int64_t margin = inRate == int(kSampleRate) ? 0 : kResamplerMargin;
        const int64_t from = std::max<int64_t>(0, wanted - margin) / inBlock * inBlock;
        const uint64_t emitFrom = uint64_t(from / inBlock * outBlock);
        const int64_t rawFeed = rawBegin + from;
        const int64_t rawPreroll = std::max<int64_t>(0, rawFeed - kDecoderPrerollSamples);

        avcodec_flush_buffers(codec);
        int r = MakeResampler();
        if (r < 0) return r;
        PacketInfo start{-1, 0};
        if (positionsFromPts) {
            r = av_seek_frame(fmt.get(), stream, rawPreroll, AVSEEK_FLAG_BACKWARD);
        } else {
            start = index[PrerollPacket(rawPreroll, rawFeed)];
            r = av_seek_frame(fmt.get(), -1, start.pos, AVSEEK_FLAG_BYTE);
        }
        if (r < 0) return r;
        // The first packet read must be the one the index names (or carry its time), or
        // positions are unknown.
        while ((r = av_read_frame(fmt.get(), pkt)) >= 0 && pkt->stream_index != stream) av_packet_unref(pkt);
        if (r < 0) return r;
        if (positionsFromPts) start = {pkt->pos, pkt->pts};
        const bool known = positionsFromPts ? pkt->pts != AV_NOPTS_VALUE && pkt->pts <= rawPreroll
                                            : pkt->pos == start.pos;
        ResetPosition(target, rawFeed, emitFrom, start.rawStart);
        if (known) r = avcodec_send_packet(codec, pkt);
        av_packet_unref(pkt);
        if (!known) return AVERROR_BUG;
        if (r < 0 && r != AVERROR_INVALIDDATA) return r;
        return 0;
    }
};

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;

int AudioDecoder::Open(const std::string& path) {
    // The library would print its own warnings on stderr; callers report failures.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto s = std::make_unique<State>();
    s->path = path;
    // The codec parameters decide whether a scan can give exact positions.
    {
        FormatPtr probe;
        int stream = -1;
        int r = OpenFormat(path, probe, stream);
        if (r < 0) return r;
        const AVCodecParameters* par = probe->streams[stream]->codecpar;
        const AVStream* st = probe->streams[stream];
        const bool samplesTimeBase = par->sample_rate > 0 && st->time_base.num == 1 &&
                                     st->time_base.den == par->sample_rate &&
                                     (st->start_time == 0 || st->start_time == AV_NOPTS_VALUE);
        if (IsPcmCodec(par->codec_id) && samplesTimeBase && st->duration > 0) {
            // Uncompressed: the header gives the length and every packet its exact time, so
            // the file need not be read through.
            s->indexed = true;
            s->positionsFromPts = true;
            s->rawEnd = st->duration;
            s->length = uint64_t(av_rescale(st->duration, kSampleRate, par->sample_rate));
            s->lengthKnown = true;
        } else if (IsIndexableCodec(par->codec_id) && par->sample_rate > 0) {
            // The scan reads on through the probe, which goes with it (and `par` with that).
            const int rate = par->sample_rate;
            ScanResult scan = ScanPackets(std::move(probe), stream, rate);
            if (scan.usable) {
                s->indexed = true;
                s->index = std::move(scan.index);
                s->rawBegin = scan.rawBegin;
                s->rawEnd = scan.rawEnd;
                const uint64_t samples = uint64_t(scan.rawEnd - scan.rawBegin);
                s->length = uint64_t(av_rescale(int64_t(samples), kSampleRate, rate));
                s->lengthKnown = true;
            }
        } else if (par->codec_id == AV_CODEC_ID_VORBIS && samplesTimeBase && st->duration > 0) {
            // Ogg records the exact end as the last page's granule position.
            s->length = uint64_t(av_rescale(st->duration, kSampleRate, par->sample_rate));
            s->lengthKnown = true;
        }
    }
    int r = s->OpenStreams();
    if (r < 0) return r;
    s->ResetPosition(0, s->rawBegin, 0, 0);
    s_ = std::move(s);
    return 0;
}

bool AudioDecoder::IsOpen() const { return s_ != nullptr; }

int AudioDecoder::Read(float* out, uint64_t frames, uint64_t& framesRead) {
    framesRead = 0;
    if (!s_) return AVERROR(EINVAL);
    while (framesRead < frames) {
        int r = s_->Produce();
        if (r < 0) return r;
        const size_t available = (s_->pending.size() - s_->pendingPos) / kChannels;
        if (available == 0) break;  // ended
        const size_t n = size_t(std::min<uint64_t>(available, frames - framesRead));
        std::memcpy(out + framesRead * kChannels, s_->pending.data() + s_->pendingPos, n * kChannels * sizeof(float));
        s_->pendingPos += n * kChannels;
        s_->cursor += n;
        framesRead += n;
    }
    return 0;
}

int AudioDecoder::SeekToFrame(uint64_t frame) {
    if (!s_) return AVERROR(EINVAL);
    State& s = *s_;
    if (s.lengthKnown && frame >= s.length) {
        s.ResetPosition(frame, s.rawEnd, frame, s.rawEnd);
        s.ended = true;
        return 0;
    }
    if (s.indexed && s.SeekIndexed(frame) == 0) return 0;
    return s.Rewind(frame);
}

uint64_t AudioDecoder::Cursor() const { return s_ ? s_->cursor : 0; }

int AudioDecoder::LengthInFrames(uint64_t& frames) {
    frames = 0;
    if (!s_) return AVERROR(EINVAL);
    if (!s_->lengthKnown) {
        // Nothing exact in the container: count what a full decode delivers.
        AudioDecoder counter;
        int r = counter.Open(s_->path);
        if (r < 0) return r;
        std::vector<float> buf(4096 * kChannels);
        uint64_t total = 0;
        for (;;) {
            uint64_t got = 0;
            r = counter.Read(buf.data(), 4096, got);
            if (r < 0) return r;
            if (got == 0) break;
            total += got;
        }
        s_->length = total;
        s_->lengthKnown = true;
    }
    frames = s_->length;
    return 0;
}

}  // namespace orv
