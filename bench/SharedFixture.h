#pragma once

#include <map>
#include <memory>

namespace orv::bench {

// One fixture per size, made on first use and kept for the program's life: making a tree of
// files is not what the benchmarks measure.
template <typename Fixture, typename Make>
Fixture& SharedFixture(int size, Make make) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& fixture = fixtures[size];
    if (!fixture) fixture = make(size);
    return *fixture;
}

}  // namespace orv::bench
