/*
 * Tests ProgressScope, which brackets work on a TPixelGraphic with its begin and end handlers and
 * passes each step to its progress handler. The cases throw from the work, the end handler or
 * both, and check which message reaches the caller.
 */
#include "imaging/progressscope.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using imaging::ProgressScope;
using imaging::TPixelGraphic;

// Begin and end fire once each for the sender on every way out; a throwing end handler is
// heard on a normal way out and never hides a failure already on its way.
TEST(ProgressScope, EndFiresOnEveryWayOutAndNeverHidesAFailure) {
    struct Case {
        const char* name;
        bool workFails;
        bool endThrows;
        std::string reported; // what reaches the caller, "" for nothing
    } cases[] = {
        {"normal way out", false, false, ""},
        {"work fails", true, false, "work failed"},
        {"end handler throws", false, true, "end failed"},
        {"both fail", true, true, "work failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic graphic;
        int sender = 0;
        std::vector<std::string> events;
        graphic.OnProgressBegin = [&](void* s) {
            EXPECT_EQ(s, &sender);
            events.push_back("begin");
        };
        graphic.OnProgressEnd = [&](void* s) {
            EXPECT_EQ(s, &sender);
            events.push_back("end");
            if (c.endThrows)
                throw std::runtime_error("end failed");
        };
        std::string reported;
        try {
            const ProgressScope progress(graphic, &sender);
            events.push_back("work");
            if (c.workFails)
                throw std::runtime_error("work failed");
        } catch (const std::runtime_error& e) {
            reported = e.what();
        }
        // The order is begin, work, end in every case, so the end handler runs while the work's
        // exception is already leaving the scope. In "both fail" the end handler's exception is
        // dropped and the work's exception is reported.
        EXPECT_EQ(events, (std::vector<std::string>{"begin", "work", "end"}));
        EXPECT_EQ(reported, c.reported);
    }
}

TEST(ProgressScope, StepsReachTheHandlerAndItsAnswer) {
    TPixelGraphic graphic;
    const ProgressScope silent(graphic, nullptr);
    EXPECT_FALSE(silent.step(1, 10)) << "no handler, no stop";
    std::vector<int> positions;
    // The handler sets abort only at position 3, and step returns that answer, so step(2) gives
    // false and step(3) gives true.
    graphic.OnProgress = [&](void*, int position, bool& abort, int total) {
        EXPECT_EQ(total, 10);
        positions.push_back(position);
        abort = position == 3;
    };
    const ProgressScope progress(graphic, nullptr);
    EXPECT_FALSE(progress.step(2, 10));
    EXPECT_TRUE(progress.step(3, 10));
    EXPECT_EQ(positions, (std::vector<int>{2, 3}));
}

} // namespace
