// What a rebuild costs the heap: once the members exist, no entry allocates.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "report_rig.h"

namespace {
std::atomic<long> newCalls{0};
}  // namespace

// The replacements pair malloc with free. GCC, once it has inlined them into a caller
// (under the thread sanitizer it does), takes that free for a mismatch with new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    newCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using reporttest::at;
using reporttest::ReportRig;

TEST(ReportHeap, ALaterRebuildMakesNoNewMembersOrKeys) {
    ReportRig rig;
    const long beforeFirst = newCalls.load();
    rig.rebuildFor(at(15));
    // Every member is made once: the map's nodes, the report and "AlertArray".
    EXPECT_GE(newCalls.load() - beforeFirst, static_cast<long>(rig.report().size()));

    rig.set({{4, 1000, 1}, {4, 504, 3}});
    const long beforeLater = newCalls.load();
    rig.rebuildFor(at(15, 0, 1));
    EXPECT_EQ(newCalls.load() - beforeLater, 0);
    EXPECT_EQ(rig.member("发电机电压 L1-N"), 3.0);
}

}  // namespace
