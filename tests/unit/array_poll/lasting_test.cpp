// Lasting conditions: a message told when its condition begins, not again while the condition
// is told pass after pass, once more after "ended: " in the first pass without it, and anew
// when it begins again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/array/lasting.h"
#include "common/log.h"

namespace {

// One pass: the conditions told in it; what reached standard error.
std::string pass(const std::vector<int>& spares) {
    testing::internal::CaptureStderr();
    for (int s : spares) tell_lasting(false, "Spare status map full: slot 5 logic drive id 0 spare id %d not kept\n", s);
    end_lasting_pass();
    return testing::internal::GetCapturedStderr();
}

TEST(ArrayLasting, ToldWhenItBeginsAndWhenItEnds) {
    const std::string nine = "Spare status map full: slot 5 logic drive id 0 spare id 9 not kept\n";
    const std::string ten = "Spare status map full: slot 5 logic drive id 0 spare id 10 not kept\n";
    struct {
        std::vector<int> told;
        std::string want;
    } passes[] = {
        {{9}, nine},
        {{9, 9}, ""},  // twice in a pass is once
        {{9}, ""},
        {{9, 10}, ten},
        {{10}, "ended: " + nine},
        {{}, "ended: " + ten},
        {{}, ""},
        {{9}, nine},  // it begins again
        {{}, "ended: " + nine},
    };
    int n = 0;
    for (const auto& p : passes) {
        SCOPED_TRACE("pass " + std::to_string(++n));
        EXPECT_EQ(pass(p.told), p.want);
    }
}

// A message of the log line ends through it too, without its trailing blank.
TEST(ArrayLasting, LogLineMessageEndsThroughTheLogLine) {
    agentlog_init("/usr/sbin/vxaarrayd");
    testing::internal::CaptureStderr();
    tell_lasting(true, "GetSpareStatus Error: slot %d logic drive id %d spare id %d \n", 2, 1, 7);
    end_lasting_pass();
    const std::string began = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    end_lasting_pass();
    const std::string ended = testing::internal::GetCapturedStderr();
    EXPECT_NE(began.find(log_prefix()), std::string::npos) << began;
    EXPECT_NE(began.find("GetSpareStatus Error: slot 2 logic drive id 1 spare id 7 \n"), std::string::npos) << began;
    EXPECT_NE(ended.find(log_prefix()), std::string::npos) << ended;
    const std::string text = "ended: GetSpareStatus Error: slot 2 logic drive id 1 spare id 7\n";
    ASSERT_GE(ended.size(), text.size());
    EXPECT_EQ(ended.substr(ended.size() - text.size()), text);
}

}  // namespace
