#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "server/EventJournal.h"
#include "server/EventUpload.h"

// Proof of play survives kill -9: this test binary runs itself as a child that appends events
// and sends batches in a loop, reporting on its standard output every event the journal
// acknowledged ("A <seq>") and every batch it posted ("S <seq> <seq> ..."); the parent is the
// server and kills the child at varying moments, often in the middle of a cut.
namespace orv {
namespace {

constexpr const char* kDirVariable = "ORVANTIS_JOURNAL_CRASH_DIR";
constexpr const char* kRunVariable = "ORVANTIS_JOURNAL_CRASH_RUN";
constexpr uint64_t kSeqsPerRun = 1000000;

void Say(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);  // each line one write(): a pipe keeps writes under 4 KiB whole
}

// About the size of a real event, so that appends and copies cross page boundaries.
std::string SeqEvent(uint64_t seq) {
    return R"({"seq":)" + std::to_string(seq) + R"(,"pad":")" + std::string(600, 'p') + "\"}";
}

// "S <seq> <seq> ...": the events of a batch body.
std::string PostedLine(const std::string& body) {
    const auto doc = nlohmann::json::parse(body);
    std::string line = "S";
    for (const auto& event : doc["logs"]) line += " " + std::to_string(event["seq"].get<uint64_t>());
    return line;
}

// The child's body; it runs only when the parent starts this binary with the variables set.
TEST(EventJournalCrash, DISABLED_ChildLoop) {
    const auto dir = platform::GetEnv(kDirVariable);
    const auto run = platform::GetEnv(kRunVariable);
    if (!dir || !run) GTEST_SKIP() << "run by EventJournalCrashTest only";
    EventJournal journal(EventJournal::PathFor(*dir));
    const uint64_t base = std::stoull(*run) * kSeqsPerRun;
    const auto post = [](const std::string& body) {
        Say(PostedLine(body));
        return true;
    };
    for (uint64_t i = 1; i < 20000; ++i) {
        if (journal.Append(SeqEvent(base + i))) Say("A " + std::to_string(base + i));
        // Small batches leave a rest, so most cuts copy it into the new file; every tenth
        // flush empties the journal.
        if (i % 4 == 0) SendEventBatch(journal, "p", "s", post, i % 40 == 0 ? kEventBatchLines : 3);
    }
}

struct Observed {
    std::set<uint64_t> acknowledged;
    std::map<uint64_t, int> received;        // seq -> times posted
    std::map<uint64_t, int> inFlightAtKill;  // seq -> runs whose last batch held it
    std::vector<uint64_t> lastBatch;         // of the current run

    void Take(const std::string& line) {
        std::istringstream in(line.substr(std::min<size_t>(line.size(), 2)));
        uint64_t seq = 0;
        if (line.rfind("A ", 0) == 0 && in >> seq) acknowledged.insert(seq);
        if (line.rfind("S ", 0) != 0) return;
        lastBatch.clear();
        while (in >> seq) {
            ++received[seq];
            lastBatch.push_back(seq);
        }
    }
};

TEST(EventJournalCrashTest, KilledAppendsAndCutsLoseNoAcknowledgedEvent) {
    // 30 kills take about 4 s; a slow build (sanitizers start the child in 0.7 s) stops at the
    // time budget after at least 10.
    constexpr int kMaxRuns = 30;
    constexpr int kMinRuns = 10;
    const auto budgetEnd = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    test::TempDir dir;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Observed seen;
    int cutKills = 0;
    int runs = 0;
    for (int run = 1; run <= kMaxRuns && (run <= kMinRuns || std::chrono::steady_clock::now() < budgetEnd); ++run) {
        runs = run;
        platform::ChildProcess child;
        platform::ChildProcess::Options options;
        options.pipeStdout = true;
        options.extraEnv = {std::string(kDirVariable) + "=" + dir.path(), kRunVariable + ("=" + std::to_string(run))};
        ASSERT_TRUE(child.Start(
            platform::ExecutablePath().value_or(""),
            {"--gtest_filter=EventJournalCrash.DISABLED_ChildLoop", "--gtest_also_run_disabled_tests"}, options));
        seen.lastBatch.clear();
        // Wait for the loop to run (an acknowledged event), or with every other run for a batch
        // posted: the cut follows at once.
        const std::string trigger = run % 2 == 0 ? "S " : "A ";
        for (bool triggered = false; !triggered;) {
            const auto line = child.ReadStdoutLine(20000);
            ASSERT_TRUE(line) << "the child ended or stalled in run " << run;
            seen.Take(*line);
            triggered = line->rfind(trigger, 0) == 0;
        }
        const auto delay = std::chrono::microseconds(run % 2 == 0 ? random() % 3000 : random() % 30000);
        for (const auto until = std::chrono::steady_clock::now() + delay; std::chrono::steady_clock::now() < until;) {
        }
        ASSERT_TRUE(child.Send(platform::ChildProcess::Signal::Kill));
        while (const auto line = child.ReadStdoutLine(20000)) seen.Take(*line);
        ASSERT_TRUE(child.WaitFor(20000));
        for (const uint64_t seq : seen.lastBatch) ++seen.inFlightAtKill[seq];
        cutKills += run % 2 == 0;
    }

    // A last, undisturbed run of the server side takes what is left.
    EventJournal journal(EventJournal::PathFor(dir.path()));
    for (;;) {
        const EventFlushReport report = SendEventBatch(journal, "p", "s", [&seen](const std::string& body) {
            seen.Take(PostedLine(body));
            return true;
        });
        ASSERT_NE(report.status, EventFlushStatus::CutFailed);
        if (report.status != EventFlushStatus::Sent) break;
    }
    EXPECT_FALSE(platform::Stat(journal.path()));

    ASSERT_GE(seen.acknowledged.size(), static_cast<size_t>(runs));
    for (const uint64_t seq : seen.acknowledged) EXPECT_TRUE(seen.received.count(seq)) << "lost: " << seq;
    std::map<uint64_t, int> unacknowledgedPerRun;
    size_t postedAgain = 0;
    for (const auto& [seq, times] : seen.received) {
        postedAgain += times > 1;
        // Posted again only as part of a batch in flight when its sender was killed.
        const auto inFlight = seen.inFlightAtKill.find(seq);
        EXPECT_LE(times, 1 + (inFlight == seen.inFlightAtKill.end() ? 0 : inFlight->second)) << "duplicated: " << seq;
        if (!seen.acknowledged.count(seq)) ++unacknowledgedPerRun[seq / kSeqsPerRun];
    }
    // Only the append a kill interrupted may arrive without having been acknowledged.
    for (const auto& [run, count] : unacknowledgedPerRun) EXPECT_LE(count, 1) << "run " << run;
    std::printf("%d kills (%d after a post): %zu events acknowledged, %zu posted, %zu of them again\n", runs, cutKills,
                seen.acknowledged.size(), seen.received.size(), postedAgain);
}

}  // namespace
}  // namespace orv
