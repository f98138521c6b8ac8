// The player side's own cost of one entry added at the end of a list of 10
// and of 100 000 entries, in process: the edit of the backend's list, its
// copy published, the journal's revision and the splice a face asks for,
// and the entry taken away again the same way (as the stand-in's test edits
// do). The peer is the same done on a flat vector of entry pointers, copied
// whole per change and compared entry by entry: the cost the chunked list
// saves. The end-to-end goal (100 000 within 1.5x of 10, to the face's
// screen) is bench_live_list's; this says what of it the list itself costs.
#include "ListJournal.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

PlayerEntryPtr Make(int64 id)
{
    auto entry = std::make_shared<PlayerEntry>();
    entry->id = id;
    entry->title = "Entry " + std::to_string(id);
    entry->filename = "music/" + std::to_string(id) + ".ogg";
    entry->timeMs = 180000;
    return entry;
}

void BM_AppendPublished(benchmark::State& state)
{
    std::vector<PlayerEntryPtr> start;
    for (int64 id = 1; id <= state.range(0); id++)
        start.push_back(Make(id));
    PlayerEntries backend(start);
    ListJournal journal(std::make_shared<const PlayerEntries>(backend));
    PlayerEntryPtr appended = Make(0);
    for (auto _ : state) {
        ListSplice splice;
        backend.push_back(appended);
        journal.Publish(std::make_shared<const PlayerEntries>(backend), false);
        if (!journal.ChangesSince(journal.Revision() - 1, &splice) || splice.inserted != 1)
            return state.SkipWithError("the append was not one inserted entry");
        backend.erase(backend.size() - 1);
        journal.Publish(std::make_shared<const PlayerEntries>(backend), false);
        journal.ChangesSince(journal.Revision() - 1, &splice);
        benchmark::DoNotOptimize(splice);
    }
}
BENCHMARK(BM_AppendPublished)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The peer: a whole copy per change, the prefix and suffix found entry by entry.
void BM_AppendFlatCopy(benchmark::State& state)
{
    using Flat = std::vector<PlayerEntryPtr>;
    Flat backend;
    for (int64 id = 1; id <= state.range(0); id++)
        backend.push_back(Make(id));
    auto published = std::make_shared<const Flat>(backend);
    PlayerEntryPtr appended = Make(0);
    auto publish = [&] {
        auto next = std::make_shared<const Flat>(backend);
        size_t shorter = std::min(next->size(), published->size()), prefix = 0, suffix = 0;
        while (prefix < shorter && (*next)[prefix] == (*published)[prefix])
            prefix++;
        while (suffix < shorter - prefix && (*next)[next->size() - 1 - suffix] == (*published)[published->size() - 1 - suffix])
            suffix++;
        published = std::move(next);
        return prefix + suffix;
    };
    for (auto _ : state) {
        backend.push_back(appended);
        benchmark::DoNotOptimize(publish());
        backend.pop_back();
        benchmark::DoNotOptimize(publish());
    }
}
BENCHMARK(BM_AppendFlatCopy)->Arg(100000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n-- one entry added at the end and taken away, published (us) --\n");
    const double chunked = reporter.Time("BM_AppendPublished/100000");
    RatioReporter::PrintRatio("100 000 entries: chunked / flat copy", chunked, reporter.Time("BM_AppendFlatCopy/100000"),
                              0.1);
    std::printf("100 000 entries %.2f us, 10 entries %.2f us (%.1fx; the end-to-end goal is bench_live_list's)\n",
                chunked, reporter.Time("BM_AppendPublished/10"), chunked / reporter.Time("BM_AppendPublished/10"));
    benchmark::Shutdown();
    return 0;
}
