// The side-by-side comparison that `make bench` prints: each row times our
// module and its peer in turn, A B A B, and gives the ratio of every pair
// with its median, minimum and maximum.
#ifndef ICV_BENCH_COMPARE_H
#define ICV_BENCH_COMPARE_H

#include <cstdint>

#include "bench/inputs.h"
#include "bench/module.h"

namespace bench {

struct CompareOptions {
    int rounds = 9;                      // A B pairs a row
    bool large = true;                   // also the 64 MB inputs
    const char* plugin_path = nullptr;   // the module's plug-in path
    const char* plugin_built = nullptr;  // a built plug-in to link there when nothing is installed
    uint64_t seed = 0;
    // Which groups of rows: "whole", "shapes", "calls", "threads", comma-separated; null for all.
    const char* groups = nullptr;
};

// Prints the table; returns the number of goals missed.
int run_comparison(const Module& module, const Repertoire& rep, const CompareOptions& options);

}  // namespace bench

#endif
