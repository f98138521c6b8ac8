// Memory that image decoders running at the same time may hold together.
// Each decoder takes a hold of what it will need at most before it
// allocates, and waits while others hold too much, so that images read in
// parallel cost about the largest of them, not their sum. A hold larger
// than the whole budget is granted when no other is held, so that every
// image the size caps admit is still read. Any thread.
#pragma once

#include <cstddef>

namespace BPrivate {

class DecodeBudget {
public:
    static constexpr size_t kBytes = 192u * 1024 * 1024;

    // Waits until the bytes fit (or nothing else is held), then holds them
    // until destroyed. A hold never waits for another of the same thread:
    // each decode takes one.
    class Hold {
    public:
        explicit Hold(size_t bytes);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        size_t fBytes;
    };

    // What is held now, for tests.
    static size_t HeldBytes();
};

}  // namespace BPrivate
