// The framework's decisions without a queue: back-off gaps, option values, the trap message
// layout, and what each received mail does (replies, results, SETs reaching their handler).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/register.h"
#include "agent/traps.h"
#include "agent/usage.h"
#include "common/mailitem.h"
#include "common/obj.h"
#include "common/registry.h"
#include "tests/support/tempdir.h"

// Calls the framework's functions directly and checks their return values, the bytes they build
// and the globals they change. The three functions here are the ones an agent program supplies;
// they do nothing, so only framework code is exercised. Most of the state is global (sets_flag,
// traps_flag, poll_time, peer_mbox, obj_Q), so tests set what they depend on and put flags back
// afterwards. For SETs, a fixture places one object on obj_Q, dispatch_mail finds it by the name
// in the mail, and a recording handler notes the calls it gets.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

// ---- back-off ----

// Passes between attempts (an attempt on pass 0) for the first attempts at a period.
std::vector<int> attempt_gaps(uint32_t period, int attempts) {
    // A fresh state for each call, so one period's history cannot affect another's.
    backoff_state b;
    std::vector<int> gaps;
    int last = -1;
    for (int pass = 0; static_cast<int>(gaps.size()) < attempts; ++pass) {
        if (backoff_due(b, period)) {
            // The first attempt has no predecessor and yields no gap, so N gaps take N + 1
            // attempts. At period 30, attempts on passes 0, 2, 5, 9 and 14 give 2, 3, 4, 5.
            if (last >= 0) gaps.push_back(pass - last);
            last = pass;
        }
    }
    return gaps;
}

TEST(AgentBackoff, GapsGrowToTheLimit) {
    // The largest gap in these rows equals 900 / period + 1 in whole numbers: 450 gives 3, 900
    // gives 2, and from 901 on the quotient is 0, so every pass is an attempt.
    struct Case {
        uint32_t period;
        int attempts;
        std::vector<int> gaps;
    } cases[] = {
        {30, 4, {2, 3, 4, 5}}, {450, 4, {2, 3, 3, 3}}, {900, 3, {2, 2, 2}}, {901, 3, {1, 1, 1}}, {1000, 3, {1, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(attempt_gaps(c.period, c.attempts), c.gaps) << "period " << c.period;
    // The default period tops out at 31 passes between attempts.
    auto long_run = attempt_gaps(30, 40);
    EXPECT_EQ(long_run.back(), 31);
    // Gap i is i + 2 until the limit: index 28 holds 30, index 29 is the first 31, and the last of
    // the 40 is still 31.
    EXPECT_EQ(long_run[29], 31);
    EXPECT_EQ(long_run[28], 30);
}

// ---- options ----

TEST(AgentOptions, FrameworkOptions) {
    // The last three fields are the globals expected after the call, where poll 30 means left
    // alone. Result 0 is handled, -1 is refused, and 1 hands the option back to the agent's own
    // parser. A period of 0 is accepted but raised to 1.
    struct Case {
        int opt;
        const char* arg;
        int result;
        uint32_t poll;
        int32_t sets, traps;
    } cases[] = {
        {'p', "0", 0, 1, 0, 0},       {'p', "5", 0, 5, 0, 0},        {'p', "-1", -1, 30, 0, 0},
        {'p', "abc", -1, 30, 0, 0},   {'p', "", -1, 30, 0, 0},       {'s', "NOT_OK", 0, 30, -1, 0},
        {'s', "ok", -1, 30, 0, 0},    {'t', "NOT_OK", 0, 30, 0, -1}, {'t', "maybe", -1, 30, 0, 0},
        {'h', nullptr, -1, 30, 0, 0}, {'?', nullptr, -1, 30, 0, 0},  {'r', "x", 1, 30, 0, 0},
    };
    for (const auto& c : cases) {
        // Reset for every row, otherwise a value stored by one row would hide that a later row
        // failed to leave it alone.
        poll_time = 30;
        sets_flag = traps_flag = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(agent_option(c.opt, c.arg, c.opt), c.result)
            << static_cast<char>(c.opt) << " " << (c.arg ? c.arg : "");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(poll_time, c.poll);
        EXPECT_EQ(sets_flag, c.sets);
        EXPECT_EQ(traps_flag, c.traps);
    }
    sets_flag = traps_flag = 0;
}

TEST(AgentOptions, UsageText) {
    testing::internal::CaptureStderr();
    print_usage("vxafcad");
    std::string out = testing::internal::GetCapturedStderr();
    // The whole text is compared, down to the space after the first colon, so any change to the
    // wording or layout has to be made here too.
    EXPECT_EQ(out,
              "USAGE vxafcad: \n"
              "  -p arg : Poll frequency (in seconds)\n"
              "  -i     : Ignore SMUX Peer stop message\n"
              "  -s arg : Configure MIB item 'sets':\n"
              "             OK     - enable sets\n"
              "             NOT_OK - disable sets\n"
              "  -t arg : Configure traps:\n"
              "             OK     - enable traps\n"
              "             NOT_OK - disable traps\n");
}

// ---- trap messages ----

struct TrapView {
    mail_item item;
    std::vector<int32_t> indexes;
    std::string text;
};

// Takes a trap message apart: header, item head, then item.attr indexes of four bytes each, then
// the text. It trusts the counts in the message, so it suits only messages that build_trap_msg
// made.
TrapView view_trap(const std::vector<uint8_t>& msg) {
    TrapView v;
    // Copied out because a byte vector's contents need not be aligned for a mail_item at this
    // offset.
    memcpy(&v.item, msg.data() + MAIL_HDR_SIZE, sizeof v.item);
    const uint8_t* p = msg.data() + MAIL_HDR_SIZE + MAIL_ITEM_HEAD;
    v.indexes.resize(static_cast<size_t>(v.item.attr));
    if (!v.indexes.empty()) memcpy(v.indexes.data(), p, 4 * v.indexes.size());
    // Reads up to the first zero byte, so the message must carry the text's terminator.
    v.text = reinterpret_cast<const char*>(p + 4 * v.indexes.size());
    return v;
}

TEST(AgentTraps, MessageLayout) {
    // The object lives in memory only and is never written, so its directory need not exist.
    reg_obj* o = create_obj(nullptr, 1, "/nonexistent-dir/arx/log.3.12", 1, 0, 0);
    ASSERT_NE(o, nullptr);
    // The zero in the middle shows that the count, not a zero value, ends the list.
    const int32_t idx[3] = {4, 0, 7};
    // count is what the caller passes and n what the message must carry. index_count is the number
    // of indexes taken from the object's own name, expected only when the trap has indexes too:
    // log.3.12 gives 2.
    struct Case {
        const reg_obj* obj;
        const int32_t* idx;
        int count;
        const char* name;
        int n;
        int index_count;
    } cases[] = {
        {nullptr, nullptr, 0, "NOOBJNEEDED", 0, 0},
        {nullptr, idx, 3, "NOOBJNEEDED", 0, 0},  // indexes without an object are not sent
        {o, nullptr, 0, "arx/log.3.12", 0, 0},
        {o, idx, 0, "arx/log.3.12", 0, 0},
        {o, idx, 3, "arx/log.3.12", 3, 2},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> msg;
        ASSERT_TRUE(build_trap_msg(msg, c.obj, c.idx, c.count, "Drive failed", 3008));
        const std::string text = "Trap-ID=3008\n\nDrive failed";
        // 273 is the header, the item head and the five closing zero bytes. The text here is 26
        // bytes, so the message is 299 bytes without indexes and 273 + 12 + 26 = 311 with three.
        EXPECT_EQ(msg.size(), 273u + 4 * c.n + text.size()) << c.name << " n=" << c.n;
        TrapView v = view_trap(msg);
        EXPECT_STREQ(v.item.name, c.name);
        EXPECT_EQ(v.item.op, 3008);
        // In a trap, attr carries the number of indexes rather than an attribute's position.
        EXPECT_EQ(v.item.attr, c.n);
        EXPECT_EQ(v.item.index_count, c.index_count);
        EXPECT_EQ(v.item.msg_len, static_cast<int32_t>(msg.size()));
        EXPECT_EQ(v.item.owner, 0);
        EXPECT_EQ(v.text, text);
        if (c.n == 3) {
            EXPECT_EQ(v.indexes, (std::vector<int32_t>{4, 0, 7}));
            EXPECT_EQ(v.item.index[0], 3);
            EXPECT_EQ(v.item.index[1], 12);
            // The text of a trap with three indexes starts at item offset 260.
            EXPECT_EQ(memcmp(msg.data() + MAIL_HDR_SIZE + 260, "Trap-ID=", 8), 0);
        }
        // The text's NUL and four zero bytes close the message.
        for (size_t i = msg.size() - 5; i < msg.size(); ++i) EXPECT_EQ(msg[i], 0);
    }
    release_obj(o);
}

TEST(AgentTraps, DisabledSendsNothing) {
    traps_flag = -1;
    // Compared with an earlier count rather than with zero, so traps queued before this test do
    // not matter.
    size_t before = pending_trap_count();
    EXPECT_EQ(send_trap(nullptr, nullptr, 0, "x", 1), 0);
    EXPECT_EQ(pending_trap_count(), before);
    traps_flag = 0;
}

// ---- mail dispatch ----

std::vector<uint8_t> mail(int32_t cmd, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> m(MAIL_HDR_SIZE + payload.size());
    // Only cmd matters to these tests; the other header values are arbitrary, since the reply is
    // judged from the returned action and nothing is sent.
    mail_hdr h{1234, 7, 99, 5, cmd};
    memcpy(m.data(), &h, sizeof h);
    if (!payload.empty()) memcpy(m.data() + MAIL_HDR_SIZE, payload.data(), payload.size());
    return m;
}

std::vector<uint8_t> int_payload(int32_t v) {
    std::vector<uint8_t> p(4);
    memcpy(p.data(), &v, 4);
    return p;
}

// A negative len means the whole message. A given len claims fewer bytes than the buffer holds,
// which is how truncated mail is imitated. Log output is captured and dropped.
mail_action dispatch(const std::vector<uint8_t>& m, int len = -1) {
    testing::internal::CaptureStderr();
    mail_action a = dispatch_mail(m.data(), len < 0 ? static_cast<int>(m.size()) : len);
    testing::internal::GetCapturedStderr();
    return a;
}

TEST(AgentMail, CommandsAndConfig) {
    // Result 0 carries on, 1 stops, 17 asks for a reconnect and -1 marks an unknown command. For
    // the two config mails, a positive value enables and gets MAIL_OK, while 0 or less disables
    // and gets MAIL_ERROR. A payload under four bytes also gets MAIL_ERROR but leaves the flag
    // alone, so the reply cannot tell these apart and the flags are checked as well.
    struct Case {
        const char* what;
        std::vector<uint8_t> msg;
        int len;
        int32_t reply;
        int result;
        int32_t sets, traps;
    } cases[] = {
        {"short", mail(MAIL_PING), 12, 0, 0, 0, 0},
        {"ping", mail(MAIL_PING), -1, MAIL_OK, 0, 0, 0},
        {"ok", mail(MAIL_OK), -1, 0, 0, 0, 0},
        {"error", mail(MAIL_ERROR), -1, 0, 0, 0, 0},
        {"debug", mail(MAIL_DEBUG), -1, 0, 0, 0, 0},
        {"stop", mail(MAIL_PEER_STOP), -1, 0, 1, 0, 0},
        {"reconnect", mail(MAIL_RECONNECT), -1, 0, 17, 0, 0},
        {"unknown 12", mail(12), -1, 0, -1, 0, 0},
        {"sets 1", mail(MAIL_SETS_CONFIG, int_payload(1)), -1, MAIL_OK, 0, 0, 0},
        {"sets 0", mail(MAIL_SETS_CONFIG, int_payload(0)), -1, MAIL_ERROR, 0, -1, 0},
        {"sets -5", mail(MAIL_SETS_CONFIG, int_payload(-5)), -1, MAIL_ERROR, 0, -1, 0},
        {"sets short", mail(MAIL_SETS_CONFIG, {1, 0}), -1, MAIL_ERROR, 0, 0, 0},
        {"traps 0", mail(MAIL_TRAPS_CONFIG, int_payload(0)), -1, MAIL_ERROR, 0, 0, -1},
        {"traps 2", mail(MAIL_TRAPS_CONFIG, int_payload(2)), -1, MAIL_OK, 0, 0, 0},
        {"traps none", mail(MAIL_TRAPS_CONFIG), -1, MAIL_ERROR, 0, 0, 0},
    };
    for (const auto& c : cases) {
        sets_flag = traps_flag = 0;
        mail_action a = dispatch(c.msg, c.len);
        EXPECT_EQ(a.reply, c.reply) << c.what;
        EXPECT_EQ(a.result, c.result) << c.what;
        EXPECT_EQ(sets_flag, c.sets) << c.what;
        EXPECT_EQ(traps_flag, c.traps) << c.what;
    }
    sets_flag = traps_flag = 0;
}

TEST(AgentMail, PeerStopWithIgnoreDropsAtOnce) {
    ignore_peer_stop = 1;
    // Both globals start at values the drop must change; 5 is just a number, no queue is opened.
    // The call itself leaves them at 0 and -1, so only ignore_peer_stop needs resetting.
    registered = 1;
    peer_mbox = 5;
    mail_action a = dispatch(mail(MAIL_PEER_STOP));
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(peer_mbox, -1);
    ignore_peer_stop = 0;
}

// ---- SETs ----

struct SetCall {
    int op;
    std::string obj;
    int len;
};
// Handlers are plain function pointers with no context argument, so the calls and the chosen
// result pass through globals that SetUp resets.
std::vector<SetCall> set_calls;
int handler_result = 0;

int recording_handler(int op, reg_obj* o, obj_attr*, const uint8_t*, int len) {
    set_calls.push_back({op, o->name, len});
    return handler_result;
}

class AgentSetApply : public testing::Test {
protected:
    // Puts the object on obj_Q, where dispatch looks it up by name, but does not write it. A file
    // at its path later therefore shows that dispatch wrote one.
    void SetUp() override {
        dir = tmp.path;
        ASSERT_FALSE(dir.empty());
        std::string path = dir + "/obj.1";
        o = create_obj(&obj_Q, next_obj_id(), path.c_str(), 1, 16, 4);
        ASSERT_NE(o, nullptr);
        uint8_t* d = obj_data(o);
        init_attr(0, &obj_attrs(o)[0], "rwValue", 4, UNSIGNED_TYPE, ACCESS_RDWR, 1, d, recording_handler);
        // This attribute and the disabled one also have the recording handler, so a SET that
        // slipped past the access or enabled check would show up in set_calls.
        init_attr(1, &obj_attrs(o)[1], "roValue", 4, UNSIGNED_TYPE, ACCESS_RD, 1, d + 4, recording_handler);
        init_attr(2, &obj_attrs(o)[2], "offValue", 4, UNSIGNED_TYPE, ACCESS_RDWR, 0, d + 8, recording_handler);
        init_attr(3, &obj_attrs(o)[3], "plainValue", 4, UNSIGNED_TYPE, ACCESS_WR, 1, d + 12, nullptr);
        name = o->name;
        set_calls.clear();
        handler_result = 0;
        sets_flag = 0;
    }
    void TearDown() override {
        delete_obj(&obj_Q, nullptr, 0);
        sets_flag = 0;
    }

    // value_len is the length the item claims and value_bytes the room really present, so a test
    // can make them disagree. Bytes not covered by the item keep the fill value, which is how the
    // SET's value is supplied.
    std::vector<uint8_t> set_mail(const char* obj_name, int attr, int op, int32_t value_len, int value_bytes,
                                  uint8_t fill = 0) {
        std::vector<uint8_t> payload(MAIL_ITEM_HEAD + static_cast<size_t>(value_bytes) + 4, fill);
        mail_item item{};
        // strncpy writes no terminator when the name fills the field, which the unterminated-name
        // row needs.
        strncpy(item.name, obj_name, sizeof item.name);
        item.op = op;
        item.attr = attr;
        item.value_len = value_len;
        memcpy(payload.data(), &item, sizeof item);
        return mail(MAIL_SET, payload);
    }

    bool file_exists() const { return access(o->path, F_OK) == 0; }

    vxa::test::TempDir tmp{"vxa-agent-unit"};
    std::string dir, name;
    reg_obj* o = nullptr;
};

TEST_F(AgentSetApply, RefusalsCallNoHandlerAndWriteNothing) {
    std::string long_name(60, 'x');
    // Each row spoils one thing in an otherwise acceptable SET. Index 4 is one past the last of
    // the four attributes, and an empty obj stands for the fixture's own object.
    struct Case {
        const char* what;
        std::string obj;
        int attr, op;
        int32_t value_len;
        int value_bytes;
        int32_t sets;
    } cases[] = {
        {"unknown object", "nope/obj.1", 0, SET_CHECK, 4, 4, 0},
        {"index = count", "", 4, SET_CHECK, 4, 4, 0},
        {"negative index", "", -1, SET_CHECK, 4, 4, 0},
        {"read-only", "", 1, SET_CHECK, 4, 4, 0},
        {"disabled", "", 2, SET_CHECK, 4, 4, 0},
        {"sets disabled", "", 0, SET_CHECK, 4, 4, -1},
        {"value longer than mail", "", 0, SET_CHECK, 100, 4, 0},
        {"negative value length", "", 0, SET_CHECK, -1, 4, 0},
        {"unknown operation", "", 0, 3, 4, 4, 0},
        {"unterminated name", long_name, 0, SET_CHECK, 4, 4, 0},
    };
    for (const auto& c : cases) {
        // The disabled case is a global switch, so it is set for each row rather than carried in
        // the mail.
        sets_flag = c.sets;
        std::string target = c.obj.empty() ? name : c.obj;
        auto m = set_mail(target.c_str(), c.attr, c.op, c.value_len, c.value_bytes);
        mail_action a = dispatch(m);
        EXPECT_EQ(a.reply, MAIL_ERROR) << c.what;
        EXPECT_EQ(a.result, 0) << c.what;
        EXPECT_TRUE(set_calls.empty()) << c.what;
        EXPECT_FALSE(file_exists()) << c.what;
    }
    // A message too short for the item head is refused the same way.
    auto m = set_mail(name.c_str(), 0, SET_CHECK, 0, 0);
    EXPECT_EQ(dispatch(m, MAIL_HDR_SIZE + 100).reply, MAIL_ERROR);
    EXPECT_TRUE(set_calls.empty());
}

TEST_F(AgentSetApply, HandlerResultDecidesReplyAndRewrite) {
    struct Case {
        int result;
        int32_t reply;
        bool written;
    } cases[] = {{-1, MAIL_ERROR, false}, {2, MAIL_OK, false}, {0, MAIL_OK, true}};
    // The row that writes must stay last: nothing removes the file between rows, so a later row
    // expecting no file would fail. A handler result of 2 is accepted like 0 but causes no
    // rewrite.
    for (const auto& c : cases) {
        handler_result = c.result;
        set_calls.clear();
        // The commit is sent even after a refused check, because dispatch treats each mail on its
        // own; the handler is thus called twice in every row.
        for (int op : {SET_CHECK, SET_COMMIT}) {
            mail_action a = dispatch(set_mail(name.c_str(), 0, op, 4, 4));
            EXPECT_EQ(a.reply, c.reply) << "handler " << c.result << " op " << op;
        }
        // Stops here on a wrong count, as the lines below index both entries.
        ASSERT_EQ(set_calls.size(), 2u);
        EXPECT_EQ(set_calls[0].op, SET_CHECK);
        EXPECT_EQ(set_calls[1].op, SET_COMMIT);
        EXPECT_EQ(set_calls[1].obj, name);
        EXPECT_EQ(set_calls[1].len, 4);
        EXPECT_EQ(file_exists(), c.written) << "handler " << c.result;
    }
}

TEST_F(AgentSetApply, WithoutHandlerCommitCopiesWithinTheAttribute) {
    // Holds all four values. The check phase must leave all 16 bytes alone, the commit only the
    // first 12, since the last four belong to the attribute being set.
    uint32_t before[4];
    memcpy(before, obj_data(o), sizeof before);
    // The check phase changes nothing but still writes the object.
    EXPECT_EQ(dispatch(set_mail(name.c_str(), 3, SET_CHECK, 8, 8, 0xAB)).reply, MAIL_OK);
    EXPECT_EQ(memcmp(before, obj_data(o), sizeof before), 0);
    EXPECT_TRUE(file_exists());
    // The commit copies no more than the attribute's four bytes, so its neighbours keep theirs.
    EXPECT_EQ(dispatch(set_mail(name.c_str(), 3, SET_COMMIT, 8, 8, 0xAB)).reply, MAIL_OK);
    uint32_t v = 0;
    ASSERT_TRUE(obj_attr_u32(o, 3, &v));
    EXPECT_EQ(v, 0xABABABABu);
    EXPECT_EQ(memcmp(before, obj_data(o), 12), 0);
    // The file already exists from the check phase, so only reading its value proves that the
    // commit wrote it again.
    reg_obj* file = read_obj(o->path);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(obj_attr_u32(file, 3, &v));
    EXPECT_EQ(v, 0xABABABABu);
    free(file);
    // plainValue has no handler, so neither phase may reach the recording one.
    EXPECT_TRUE(set_calls.empty());
}

}  // namespace
