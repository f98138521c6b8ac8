// What the link's benchmarks measure against whichever player is registered:
// the playlist read as the face does it at start, and the status round trip
// through the mailbox. Call from a benchmark's body; one thread.
#pragma once

#include <FrontEnd.h>

#include "TestAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sched.h>

// Reads the whole playlist, entry by entry, once per iteration.
inline void MeasurePlaylistRead(benchmark::State& state, int32 expectedEntries)
{
    int64_t entries = 0;
    double failed = 0;
    for (auto _ : state) {
        Tembra_FrontEnd remote(false, 100000);
        int32 count = remote.CountEntries();
        if (count != expectedEntries) {
            state.SkipWithError("the player did not report its entries");
            return;
        }
        for (int32 i = 0; i < count; i++) {
            TembraSongEntry entry;
            if (!remote.GetEntry(&entry, i))
                failed++;
        }
        entries += count;
    }
    state.SetItemsProcessed(entries);
    state.counters["failed"] = failed;
    state.counters["us_per_entry"] = benchmark::Counter(
        static_cast<double>(entries), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reads the whole playlist as the face's reader does, with window queries
// in flight (GetEntries), once per iteration.
inline void MeasurePlaylistReadPipelined(benchmark::State& state, int32 expectedEntries,
                                         int32 window = TembraLink::kQueryWindow)
{
    int64_t entries = 0;
    double failed = 0;
    for (auto _ : state) {
        Tembra_FrontEnd remote(false, 100000);
        Tembra_FrontEndTestAccess::SetQueryWindow(&remote, window);
        int32 count = remote.CountEntries();
        if (count != expectedEntries) {
            state.SkipWithError("the player did not report its entries");
            return;
        }
        int32 expected = 0;
        remote.GetEntries(0, count,
                          [&](int32 index, bool ok, TembraSongEntry&, const TembraEntryStamp&) {
                              if (!ok || index != expected)
                                  failed++;
                              expected = index + 1;
                              return true;
                          });
        entries += count;
    }
    state.SetItemsProcessed(entries);
    state.counters["failed"] = failed;
    state.counters["us_per_entry"] = benchmark::Counter(
        static_cast<double>(entries), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A status request through the mailbox, as Refresh sends it to a player
// that does not push its record (sent here directly: a player side that
// pushes has Refresh ask nothing); the reply is stored by the mailbox's
// thread, and taken over as Refresh takes it.
inline void MeasureMailboxStatus(benchmark::State& state)
{
    Tembra_FrontEnd remote(false, 100000);
    TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
    // Link first (hand-shake and pause), outside the measurement.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!TMBFE_ReceiverTestAccess::Linked(mailbox)) {
        remote.Refresh();
        if (std::chrono::steady_clock::now() > deadline) {
            state.SkipWithError("could not link");
            return;
        }
    }
    FrontEndInfo info;
    // One request out and its record in, so that each round below takes
    // one record and waits for the next. (Draining until nothing is new
    // never ends when the answers come back faster than the loop looks.)
    mailbox->SendMsg(static_cast<int32>(FE_INFO));
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!mailbox->NewInfoAvailable()) {
        if (std::chrono::steady_clock::now() > deadline) {
            state.SkipWithError("no status arrived");
            return;
        }
    }
    for (auto _ : state) {
        // Takes the record stored by the last round and sends the next
        // request.
        mailbox->GetInfo(&info);
        mailbox->SendMsg(static_cast<int32>(FE_INFO));
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // Offering the processor each round: on a busy machine the mailbox's
        // thread may be queued behind this one.
        while (!mailbox->NewInfoAvailable()) {
            sched_yield();
            if (std::chrono::steady_clock::now() > limit) {
                state.SkipWithError("no status arrived");
                return;
            }
        }
    }
}
