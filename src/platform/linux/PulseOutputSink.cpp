/*
 * Reports whether this process's audio reaches a real, unmuted sound device by asking the
 * PulseAudio server through a private pa_mainloop. The loop is driven only inside Poll and
 * AskStreamLatencyUs. Poll connects at most once a second and subscribes to sink, stream and
 * server events. It queries again only when forced, after an event, or after ten seconds. A query
 * finds this process's sink input by its process-id property, then that input's sink or else the
 * default sink, and turns both into a Dummy, Muted or Real verdict. The waits of each call share
 * one 500 ms deadline.
 */
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "platform/OutputSink.h"

namespace orv::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kBudget = 500ms;
constexpr auto kRefresh = 10s;
// Cheap while the server is away, and a lost device waits for the server to come back.
constexpr auto kReconnect = 1s;

// Silent only for a valid volume whose loudest channel is at the muted level; an invalid volume
// counts as not silent.
bool Silent(const pa_cvolume& v) { return pa_cvolume_valid(&v) && pa_cvolume_max(&v) == PA_VOLUME_MUTED; }

struct StreamQuery {
    std::string pid;
    bool done = false;
    bool ok = false;
    bool found = false;
    bool corked = false;
    uint32_t sink = PA_INVALID_INDEX;
    bool muted = false;
    uint64_t latencyUs = 0;
};

struct SinkQuery {
    bool done = false;
    bool found = false;
    std::string name;
    bool dummy = false;
    bool muted = false;
};

// Called once per sink input and then once with eol set: positive for the normal end of the list,
// negative on an error, which leaves ok false.
void OnStream(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* q = static_cast<StreamQuery*>(userdata);
    if (eol != 0) {
        q->done = true;
        q->ok = eol > 0;
        return;
    }
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pid || q->pid != pid || info->sink == PA_INVALID_INDEX) return;
    // Several streams of ours: the one that plays counts.
    if (q->found && !q->corked) return;
    q->found = true;
    q->corked = info->corked;
    q->sink = info->sink;
    q->muted = info->mute || (info->has_volume && Silent(info->volume));
    q->latencyUs = info->buffer_usec + info->sink_usec;
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<SinkQuery*>(userdata);
    if (eol != 0) {
        q->done = true;
        return;
    }
    q->found = true;
    q->name = info->name ? info->name : "";
    const char* cls = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS);
    // Either the server's null sink name or the abstract device class marks the sink as Dummy.
    q->dummy = q->name == "auto_null" || (cls && std::strcmp(cls, "abstract") == 0);
    q->muted = info->mute || Silent(info->volume);
}

// A pa_mainloop of our own, iterated only inside Poll: no thread, no locks.
class PulseOutputSinkMonitor final : public OutputSinkMonitor {
public:
    PulseOutputSinkMonitor() : loop_(pa_mainloop_new()), pid_(std::to_string(::getpid())) {}

    ~PulseOutputSinkMonitor() override {
        Drop();
        if (loop_) pa_mainloop_free(loop_);
    }

    // Whenever it cannot ask, it returns the last reading, which Drop empties when the connection
    // dies.
    SinkReading Poll(bool force) override {
        const auto now = Clock::now();
        const auto deadline = now + kBudget;
        if (!loop_) return {};
        if (context_) Pump();
        // Pump has already run the callbacks of pending events, so changed_ and the context state
        // are current here.
        if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) Drop();
        if (!context_ && !Connect(now)) return reading_;
        // Connect only starts connecting; reaching READY may take several Poll calls, each waiting
        // up to the budget.
        if (!WaitFor(deadline, [&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) Drop();
            return reading_;  // still connecting: the next call goes on
        }
        if (!subscribed_) {
            pa_context_set_subscribe_callback(context_, &PulseOutputSinkMonitor::OnEvent, this);
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                     PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(op);
            subscribed_ = true;
            // Events from before subscribing were not seen, so the first ready Poll after a
            // (re)connect always queries.
            changed_ = true;
        }
        // For example, with no event and no force, a reading fetched 3 s ago is returned as is; at
        // 10 s it is asked for again.
        if (!force && !changed_ && now - lastAnswer_ < kRefresh) return reading_;
        changed_ = false;  // an event during the query asks again next time
        if (auto fresh = Query(deadline)) {
            reading_ = std::move(*fresh);
            lastAnswer_ = now;
        } else {
            // A failed query keeps the old reading and asks again on the next call.
            changed_ = true;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) Drop();
        }
        return reading_;
    }

    // Never connects; it answers only on a ready context, and gives no figure while this process
    // has no uncorked stream.
    std::optional<uint64_t> AskStreamLatencyUs() override {
        if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return std::nullopt;
        StreamQuery stream;
        stream.pid = pid_;
        const auto deadline = Clock::now() + kBudget;
        if (!Finish(pa_context_get_sink_input_info_list(context_, &OnStream, &stream), stream, deadline) ||
            !stream.ok || !stream.found || stream.corked)
            return std::nullopt;
        return stream.latencyUs;
    }

private:
    // Runs from the loop's dispatch, on the thread that called Poll, and only marks that the next
    // Poll must ask again.
    static void OnEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
        static_cast<PulseOutputSinkMonitor*>(userdata)->changed_ = true;
    }

    bool Connect(Clock::time_point now) {
        // At most one attempt a second: after an attempt at t = 0, calls before t = 1 s return
        // false.
        if (lastAttempt_ && now - *lastAttempt_ < kReconnect) return false;
        lastAttempt_ = now;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Orvantis output monitor");
        if (!context_) return false;
        // With PA_CONTEXT_NOAUTOSPAWN, no server is started when none is running.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            Drop();
            return false;
        }
        return true;
    }

    void Drop() {
        if (context_) {
            // The callback is removed before the disconnect, so no event reaches this object
            // during teardown.
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        subscribed_ = false;
        // A new context starts over: the next ready Poll queries, and until then the reading is
        // empty.
        changed_ = true;
        reading_ = {};
    }

    // Takes in what arrived since the last call, without waiting.
    void Pump() {
        // Non-blocking iterations, capped at 100 so that a flood of events cannot hold Poll; the
        // loop stops at the first iteration that dispatched nothing.
        for (int i = 0; i < 100 && pa_mainloop_iterate(loop_, 0, nullptr) > 0; ++i) {
        }
    }

    // One pass of the loop, waiting for input until `until` at most.
    void Step(Clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
        // The timeout is in microseconds and is zero once the deadline has passed, so the poll
        // does not block. A failed prepare or poll just returns, and the caller's loop checks the
        // deadline again.
        if (pa_mainloop_prepare(loop_, int(left > 0 ? left : 0)) < 0) return;
        if (pa_mainloop_poll(loop_) < 0) return;
        pa_mainloop_dispatch(loop_);
    }

    template <typename Done>
    bool WaitFor(Clock::time_point deadline, Done done) {
        while (!done()) {
            // A dead context ends the wait at once instead of spinning until the deadline.
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || Clock::now() >= deadline) return false;
            Step(deadline);
        }
        return true;
    }

    // Runs `op` until its callback said done; cancels it when the time is up.
    template <typename Query>
    bool Finish(pa_operation* op, Query& q, Clock::time_point deadline) {
        if (!op) return false;
        const bool done = WaitFor(deadline, [&] { return q.done; });
        // Cancelling a timed-out operation stops its callback from later writing into the caller's
        // query, which lives on the stack.
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    std::optional<SinkReading> Query(Clock::time_point deadline) {
        StreamQuery stream;
        stream.pid = pid_;
        // ok is false when the list ended with an error.
        if (!Finish(pa_context_get_sink_input_info_list(context_, &OnStream, &stream), stream, deadline) ||
            !stream.ok)
            return std::nullopt;
        SinkQuery sink;
        // With no stream of ours, "@DEFAULT_SINK@" stands for where audio would go.
        pa_operation* op = stream.found ? pa_context_get_sink_info_by_index(context_, stream.sink, &OnSink, &sink)
                                        : pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", &OnSink, &sink);
        // The state check rejects a result gathered while the context was failing.
        if (!Finish(op, sink, deadline) || pa_context_get_state(context_) != PA_CONTEXT_READY) return std::nullopt;
        SinkReading r;
        r.ownStream = stream.found;
        if (!sink.found) {
            // Our stream's sink went away between the two questions: ask again next time.
            if (stream.found) return std::nullopt;
            r.verdict = SinkVerdict::Dummy;  // the server has no sink at all
            return r;
        }
        r.sinkName = sink.name;
        // Dummy takes precedence over mute: a muted null sink still reads Dummy, while a muted
        // stream on a real sink reads Muted.
        if (sink.dummy) {
            r.verdict = SinkVerdict::Dummy;
        } else if (sink.muted || (stream.found && stream.muted)) {
            r.verdict = SinkVerdict::Muted;
        } else {
            r.verdict = SinkVerdict::Real;
        }
        return r;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    const std::string pid_;
    bool subscribed_ = false;
    // Starts true so that the first ready Poll queries.
    bool changed_ = true;
    SinkReading reading_;
    Clock::time_point lastAnswer_{};
    // Empty until the first attempt, so the first Connect is never delayed.
    std::optional<Clock::time_point> lastAttempt_;
};

}  // namespace

std::unique_ptr<OutputSinkMonitor> CreateOutputSinkMonitor() { return std::make_unique<PulseOutputSinkMonitor>(); }

}  // namespace orv::platform
