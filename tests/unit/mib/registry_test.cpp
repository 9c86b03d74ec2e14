// GET, GET-NEXT and the datagram protocol end to end: this program plays the master agent on
// 127.0.0.1 at the default base port, the peer's receive thread answers from fixture files.
// Runs in a sandbox: it writes the real registry root and binds the fixed ports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/obj.h"
#include "common/registry.h"
#include "peer/groups.h"
#include "peer/mibdefs.h"
#include "peer/mibget.h"
#include "peer/subagent.h"
#include "tests/fixtures/registry/fixture.h"
#include "tests/fixtures/registry/loopback.h"
#include "tests/harness/harness.h"
#include "tests/support/stderr_capture.h"

using vxa::test::StderrCapture;
#include "vxa_config.h"

namespace {

constexpr int BASE = SUBAGENT_DEFAULT_BASE;
constexpr int ERR = SUBAGENT_ANS_ERROR, INT = SUBAGENT_ANS_INTEGER, STR = SUBAGENT_ANS_OCTETS,
              OIDT = SUBAGENT_ANS_OID, CNT = SUBAGENT_ANS_COUNTER, IP = SUBAGENT_ANS_IPADDR;
constexpr int GET = SUBAGENT_REQ_GET, NEXT = SUBAGENT_REQ_GETNEXT;

std::vector<int32_t> ids_of(const std::string& rest) {
    oid* o = nvx_make_oid_from_dot((std::string(ENTERPRISE_ROOT) + rest).c_str());
    std::vector<int32_t> v(o->ids, o->ids + o->count);
    nvx_free_oid(o);
    return v;
}

sockaddr_in local(int port) { return vxa::fixture::loopback(port); }
int udp_socket(int port) { return vxa::fixture::udp_socket(port, 15); }

int master = -1;
std::vector<subagent_reg_msg> first_registers;

void send_raw(int s, const void* bytes, size_t len) {
    sockaddr_in peer = local(BASE + 3);
    ASSERT_EQ(sendto(s, bytes, len, 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)), static_cast<ssize_t>(len));
}

std::optional<subagent_msg> receive(int s) {
    subagent_msg m{};
    ssize_t n = recv(s, &m, sizeof(m), 0);
    if (n != SUBAGENT_MSG_SIZE) return std::nullopt;
    return m;
}

subagent_msg request(int type, const std::vector<int32_t>& ids, int32_t integer = 0, const std::string& data = "",
                     int data_len = -1) {
    subagent_msg m{};
    m.kind = SUBAGENT_KIND_REQUEST;
    m.req_type = type;
    for (size_t i = 0; i < ids.size() && i < SUBAGENT_MAX_OID; ++i) m.oid[i] = ids[i];
    m.oid_count = static_cast<int32_t>(ids.size());
    m.integer = integer;
    memcpy(m.data, data.data(), std::min<size_t>(data.size(), SUBAGENT_MAX_DATA));
    m.data_len = data_len < 0 ? static_cast<int32_t>(data.size()) : data_len;
    return m;
}

subagent_msg ask(const subagent_msg& m) {
    send_raw(master, &m, sizeof(m));
    auto r = receive(master);
    EXPECT_TRUE(r.has_value()) << "no answer";
    return r.value_or(subagent_msg{});
}

std::vector<int32_t> answer_ids(const subagent_msg& m) { return {m.oid, m.oid + std::max(0, std::min(m.oid_count, 30))}; }

void expect_error(const subagent_msg& a) {
    EXPECT_EQ(a.kind, SUBAGENT_KIND_RESPONSE);
    EXPECT_EQ(a.value_type, ERR);
    EXPECT_EQ(a.oid_count, 0);
    EXPECT_EQ(a.oid[0], 0);
    EXPECT_EQ(a.data_len, 0);
}

// The next answer belongs to the GET sent after whatever went before: proves that nothing
// answered the earlier datagrams.
void expect_nothing_before_next_answer() {
    subagent_msg a = ask(request(GET, ids_of(".8.1.3.0")));
    EXPECT_EQ(answer_ids(a), ids_of(".8.1.3.0"));
    EXPECT_EQ(a.value_type, INT);
}

const int GROUPS[] = {3, 5, 7, 8, 14, 16};

// One unregister datagram per group, in group order.
void expect_unregisters() {
    for (int g : GROUPS) {
        subagent_msg want;
        build_unregister_msg(&want, g);
        auto got = receive(master);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(memcmp(&*got, &want, sizeof(want)), 0) << g;
    }
}

void clear_registry() {
    for (const char* d : {"arx", "fca", "ide", "scsi", "stsys"})
        remove_registry_tree((std::string(REGISTRY_ROOT) + "/" + d).c_str());
}

void fixture_registry() {
    clear_registry();
    ASSERT_GT(vxa::fixture::write_all(REGISTRY_ROOT, 4242), 0);
}

std::string reg(const std::string& file) { return std::string(REGISTRY_ROOT) + "/" + file; }

void write_bytes(const std::string& path, const void* bytes, size_t len) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes, len), static_cast<ssize_t>(len));
    close(fd);
}

// Rewrites attribute k of an object file with another type and value (same room).
void patch_attr(const std::string& file, int k, uint8_t type, const void* value, size_t len) {
    reg_obj* o = read_obj(reg(file).c_str());
    ASSERT_NE(o, nullptr);
    obj_attr* a = &obj_attrs(o)[k];
    size_t room = 0;
    uint8_t* v = obj_attr_value(o, k, &room);
    ASSERT_NE(v, nullptr);
    ASSERT_LE(len, a->max_size);
    a->type = type;
    a->cur_size = static_cast<uint16_t>(len);
    memset(v, 0, a->max_size);
    memcpy(v, value, len);
    write_bytes(reg(file), o, o->total_size);
    free(o);
}

class MibRegistry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vxa::test::require_sandbox();
        ASSERT_EQ(get_mib_defs(), 0);
        master = udp_socket(BASE);
        ASSERT_GE(master, 0);
        subagent_register_nowait("Rividir_Odad", storage_group_list, RequestReceived);
        for (int i = 0; i < 6; ++i) {
            subagent_reg_msg m{};
            ASSERT_EQ(recv(master, &m, sizeof(m), 0), SUBAGENT_MSG_SIZE);
            first_registers.push_back(m);
        }
    }
    void SetUp() override { fixture_registry(); }
};

struct Case {
    int type;
    const char* request;  // below the enterprise root
    int answer;
    const char* next;     // the answered OID; nullptr: the request's own
    int32_t integer;
    std::vector<uint8_t> data;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type == GET ? "GET " : "GET-NEXT ") + c.request);
        subagent_msg a = ask(request(c.type, ids_of(c.request)));
        if (c.answer == ERR) {
            expect_error(a);
            continue;
        }
        EXPECT_EQ(a.value_type, c.answer);
        EXPECT_EQ(answer_ids(a), ids_of(c.next ? c.next : c.request));
        if (c.answer == INT || c.answer == CNT) {
            EXPECT_EQ(a.integer, c.integer);
            EXPECT_EQ(a.data_len, 4);
        } else {
            EXPECT_EQ(std::vector<uint8_t>(a.data, a.data + std::max(0, a.data_len)), c.data);
        }
    }
}

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(MibRegistry, RegistersEveryGroupInOrder) {
    ASSERT_EQ(first_registers.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        subagent_reg_msg want;
        build_register_msg(&want, "Rividir_Odad", BASE + 3, GROUPS[i], getpid());
        EXPECT_EQ(memcmp(&first_registers[i], &want, sizeof(want)), 0) << GROUPS[i];
        EXPECT_EQ(first_registers[i].port, 25378);
        EXPECT_STREQ(first_registers[i].name, "Rividir_Odad");
    }
}

TEST_F(MibRegistry, GetFromFixtureFilesAndFallback) {
    run_cases({
        {GET, ".3.1.1.0", INT, nullptr, 1, {}},
        {GET, ".3.1.2.0", INT, nullptr, 20, {}},  // the file's, not the fallback's 17
        {GET, ".3.1.2.7", INT, nullptr, 20, {}},  // a scalar ignores its last component
        {GET, ".3.1.3.0", INT, nullptr, 2, {}},
        {GET, ".8.1.2.0", INT, nullptr, 20, {}},
        {GET, ".8.1.3.0", INT, nullptr, 1, {}},  // no pairing row: the fallback
        {GET, ".9.1.1.0", ERR, nullptr, 0, {}},
        {GET, ".3.2.3.1.1.4.0.1", INT, nullptr, 2, {}},
        {GET, ".3.2.3.1.1.9.1.0", INT, nullptr, 90, {}},
        {GET, ".3.2.3.1.1.4.0", ERR, nullptr, 0, {}},      // one index too few
        {GET, ".3.2.3.1.1.4.0.1.0", ERR, nullptr, 0, {}},  // one too many
        {GET, ".3.2.3.1.1.4.5.5", ERR, nullptr, 0, {}},    // no such instance
        {GET, ".3.2.3.1.1.14.0.1", ERR, nullptr, 0, {}},   // not paired
        {GET, ".3.2.2.1.1.2.1", INT, nullptr, 21, {}},
        {GET, ".3.2.2.1.1.3.1", STR, nullptr, 0, text("nvxDaCntlrFWRev 1")},
        {GET, ".3.2.2.1.1.20.0", STR, nullptr, 0, text("nvxDaCntlrHwLocation 0")},  // INTEGER, served as text
        {GET, ".3.2.2.2.1.7.0", CNT, nullptr, 7000, {}},
        {GET, ".3.2.3.1.1.12.0.1", CNT, nullptr, 12001, {}},  // a Gauge with an unsigned attribute
        {GET, ".3.2.5.1.1.56.0.1", CNT, nullptr, 0, {}},
        {GET, ".3.2.3.1.1.10.0.1", STR, nullptr, 0, {1, 2, 0, 0, 0, 0, 0, 9}},
        {GET, "", ERR, nullptr, 0, {}},
    });
}

TEST_F(MibRegistry, GetNextWalksColumnsInstancesAndGroups) {
    run_cases({
        {NEXT, "", INT, ".3.1.1.0", 1, {}},
        {NEXT, ".3.1.1", INT, ".3.1.1.0", 1, {}},
        {NEXT, ".3.1.1.0", INT, ".3.1.2.0", 20, {}},
        {NEXT, ".3.1.3.0", INT, ".3.2.2.1.1.1.0", 0, {}},
        {NEXT, ".3.2.3.1.1.4", INT, ".3.2.3.1.1.4.0.0", 2, {}},
        {NEXT, ".3.2.3.1.1.4.0", INT, ".3.2.3.1.1.4.0.0", 2, {}},
        {NEXT, ".3.2.3.1.1.4.0.0", INT, ".3.2.3.1.1.4.0.1", 2, {}},
        {NEXT, ".3.2.3.1.1.4.0.1", INT, ".3.2.3.1.1.4.1.0", 2, {}},
        {NEXT, ".3.2.3.1.1.4.1.0", INT, ".3.2.3.1.1.5.0.0", 50, {}},
        // -1 sorts last as an OID component but first as an index: never answer backwards.
        {NEXT, ".3.2.3.1.1.4.4294967295", INT, ".3.2.3.1.1.5.0.0", 50, {}},
        {NEXT, ".3.2.10.1.1.9.1.0.0.0", ERR, nullptr, 0, {}},  // group 5 follows
        {NEXT, ".7", INT, ".8.1.1.0", 1, {}},
        {NEXT, ".7.1.1.0", ERR, nullptr, 0, {}},
        {NEXT, ".16.2.7.1.1.9.0", STR, ".16.2.7.1.1.9.1", 0, {2, 0, 0, 0, 0, 0, 0, 8}},
        {NEXT, ".16.2.7.1.1.9.1", ERR, nullptr, 0, {}},
    });
}

TEST_F(MibRegistry, GetNextWithGroupsMissing) {
    remove_registry_tree(reg("arx").c_str());
    run_cases({
        {NEXT, ".3", INT, ".5.1.1.0", 1, {}},
        {NEXT, ".3.1.1.0", ERR, nullptr, 0, {}},  // the next instance lies in group 5
        {GET, ".3.1.2.0", INT, nullptr, 17, {}},
    });
    clear_registry();
    run_cases({
        {NEXT, ".3", INT, ".3.1.1.0", 1, {}},
        {NEXT, ".3.1.1.0", INT, ".3.1.2.0", 17, {}},
        {NEXT, ".3.1.3.0", ERR, nullptr, 0, {}},  // the fallback's .5.1.1.0 lies in another group
        {NEXT, ".4", INT, ".5.1.1.0", 1, {}},     // between groups: the next storage group
        {NEXT, ".9", ERR, nullptr, 0, {}},
        {NEXT, ".16.1.2.0", INT, ".16.1.3.0", 1, {}},
        {NEXT, ".16.1.3.0", ERR, nullptr, 0, {}},
        {GET, ".5.1.2.0", INT, nullptr, 18, {}},
        {GET, ".16.1.2.0", INT, nullptr, 7, {}},
        {GET, ".4.1.1.0", ERR, nullptr, 0, {}},
    });
    // The fallback walk itself, without the group rule: it crosses into the next group, and
    // inside group 9 it gives nothing while a group 9 variable would follow the request.
    struct Fallback {
        const char* request;
        const char* next;  // nullptr: none
        int32_t integer;
    } walk[] = {
        {".3.1.3.0", ".5.1.1.0", 1}, {".4.7", ".5.1.1.0", 1},   {".9", nullptr, 0},
        {".9.1.2.5", nullptr, 0},     {".9.1.3.0", ".14.1.1.0", 1}, {".16.1.3.0", nullptr, 0},
    };
    for (const Fallback& c : walk) {
        SCOPED_TRACE(c.request);
        oid* req = nvx_make_oid_from_dot((std::string(ENTERPRISE_ROOT) + c.request).c_str());
        mib_value* v = nullptr;
        oid* next = nullptr;
        int r = mib_getnext_request(req, &v, &next);
        EXPECT_EQ(r, c.next ? 0 : -1);
        if (!c.next || r != 0) {
            EXPECT_EQ(next, nullptr);
        } else {
            EXPECT_EQ(std::vector<int32_t>(next->ids, next->ids + next->count), ids_of(c.next));
            EXPECT_EQ(v->type, NVX_INTEGER_TYPE);
            EXPECT_EQ(v->integer, c.integer);
        }
        nvx_free_mib_value(v);
        nvx_free_oid(next);
        nvx_free_oid(req);
    }
}

TEST_F(MibRegistry, TornAndCorruptFilesCountAsNoObject) {
    std::vector<uint8_t> junk(100, 0xAB);
    write_bytes(reg("arx/log.0.1"), junk.data(), junk.size());
    // A header that promises more than the file holds.
    reg_obj* o = read_obj(reg("arx/log.1.0").c_str());
    ASSERT_NE(o, nullptr);
    o->attr_count = 100000;
    write_bytes(reg("arx/log.1.0"), o, o->total_size);
    free(o);
    // A descriptor whose value lies outside its record.
    o = read_obj(reg("arx/log.0.0").c_str());
    ASSERT_NE(o, nullptr);
    obj_attrs(o)[3].value_offset = 1 << 20;
    write_bytes(reg("arx/log.0.0"), o, o->total_size);
    free(o);
    run_cases({
        {GET, ".3.2.3.1.1.4.0.1", ERR, nullptr, 0, {}},
        {GET, ".3.2.3.1.1.4.1.0", ERR, nullptr, 0, {}},
        {GET, ".3.2.3.1.1.4.0.0", ERR, nullptr, 0, {}},
        {GET, ".3.2.3.1.1.3.0.0", INT, nullptr, 30, {}},
        // The walk goes on after an unusable instance instead of leaving the column.
        {NEXT, ".3.2.3.1.1.4", INT, ".3.2.3.1.1.5.0.0", 50, {}},
        {NEXT, ".3.2.3.1.1.3", INT, ".3.2.3.1.1.3.0.0", 30, {}},
    });
    // A number shorter than 32 bits is skipped the same way.
    int16_t half = 2;
    patch_attr("arx/accel.0", 1, SIGNED_TYPE, &half, sizeof(half));
    run_cases({
        {GET, ".3.2.2.2.1.2.0", ERR, nullptr, 0, {}},
        {NEXT, ".3.2.2.2.1.2", INT, ".3.2.2.2.1.2.1", 2, {}},
    });
}

TEST_F(MibRegistry, WalkEndsPastTheLargestIndex) {
    // The walk's step past INT32_MAX wraps to INT32_MIN; with both files present a column that
    // has nothing more to answer must still end. A negative index (an OID component above
    // INT32_MAX) is passed over, so the walk's answers keep increasing.
    reg_obj* o = read_obj(reg("arx/log.0.0").c_str());
    ASSERT_NE(o, nullptr);
    write_bytes(reg("arx/log.0.2147483647"), o, o->total_size);
    write_bytes(reg("arx/log.0.-2147483648"), o, o->total_size);
    free(o);
    run_cases({
        {NEXT, ".3.2.3.1.1.4", INT, ".3.2.3.1.1.4.0.0", 2, {}},
        {NEXT, ".3.2.3.1.1.4.0.1", INT, ".3.2.3.1.1.4.0.2147483647", 2, {}},
        {NEXT, ".3.2.3.1.1.4.0.2147483647", INT, ".3.2.3.1.1.4.1.0", 2, {}},
        {NEXT, ".3.2.3.1.1.4.0.4294967295", INT, ".3.2.3.1.1.4.1.0", 2, {}},
        {NEXT, ".3.2.3.1.1.4.1.0", INT, ".3.2.3.1.1.5.0.0", 50, {}},
    });
}

// An agent's rewrite: the record goes to a temporary name and is renamed over the object.
void copy_by_rename(const std::string& from, const std::string& to) {
    reg_obj* o = read_obj(reg(from).c_str());
    ASSERT_NE(o, nullptr);
    const std::string tmp = reg(to.substr(0, to.find('/'))) + "/.vxaobj.test";
    write_bytes(tmp, o, o->total_size);
    free(o);
    ASSERT_EQ(rename(tmp.c_str(), reg(to).c_str()), 0);
}

TEST_F(MibRegistry, GetNextSeesFilesChangedBetweenRequests) {
    // Each kind of step, asked once, then again after an agent changed the directory.
    run_cases({
        {NEXT, ".3.2.3.1.1.4.0.0", INT, ".3.2.3.1.1.4.0.1", 2, {}},  // a hit
        {NEXT, ".3.2.3.1.1.4.0.1", INT, ".3.2.3.1.1.4.1.0", 2, {}},  // a gap
        {NEXT, ".3.2.3.1.1.4.1.0", INT, ".3.2.3.1.1.5.0.0", 50, {}},  // the end of the column
    });
    unlink(reg("arx/log.0.1").c_str());
    copy_by_rename("arx/log.0.0", "arx/log.0.3");
    copy_by_rename("arx/log.0.0", "arx/log.2.0");
    run_cases({
        {NEXT, ".3.2.3.1.1.4.0.0", INT, ".3.2.3.1.1.4.0.3", 2, {}},  // the hit's file is gone
        {NEXT, ".3.2.3.1.1.4.0.1", INT, ".3.2.3.1.1.4.0.3", 2, {}},  // a new file in the gap
        {NEXT, ".3.2.3.1.1.4.1.0", INT, ".3.2.3.1.1.4.2.0", 2, {}},  // past the old end
        {NEXT, ".3.2.3.1.1.4", INT, ".3.2.3.1.1.4.0.0", 2, {}},
    });
    ASSERT_EQ(rename(reg("arx/log.0.0").c_str(), reg("arx/log.3.0").c_str()), 0);
    unlink(reg("arx/log.0.3").c_str());
    unlink(reg("arx/log.1.0").c_str());
    unlink(reg("arx/log.2.0").c_str());
    run_cases({
        {NEXT, ".3.2.3.1.1.4", INT, ".3.2.3.1.1.4.3.0", 2, {}},  // the first instance moved
        {NEXT, ".3.2.3.1.1.4.3.0", INT, ".3.2.3.1.1.5.3.0", 50, {}},
    });
    // The next group: an empty group 3 leads to group 5 until the agent's objects return.
    const std::string saved = std::string(REGISTRY_ROOT) + "/saved-misc";
    ASSERT_EQ(rename(reg("arx/misc").c_str(), saved.c_str()), 0);
    remove_registry_tree(reg("arx").c_str());
    run_cases({{NEXT, ".3", INT, ".5.1.1.0", 1, {}}});
    make_dirs(reg("arx").c_str(), 1);
    ASSERT_EQ(rename(saved.c_str(), reg("arx/misc").c_str()), 0);
    run_cases({{NEXT, ".3", INT, ".3.1.1.0", 1, {}}});
}

TEST_F(MibRegistry, AnObjectInAnotherAttributeOrderIsReadByName) {
    // The first object read sets the attribute positions ...
    run_cases({{GET, ".3.2.3.1.1.4.0.0", INT, nullptr, 2, {}}, {GET, ".3.2.3.1.1.5.0.0", INT, nullptr, 50, {}}});
    // ... and another instance lists the same two attributes the other way round.
    reg_obj* o = read_obj(reg("arx/log.1.0").c_str());
    ASSERT_NE(o, nullptr);
    obj_attr* a = obj_attrs(o);
    const int k4 = find_attr("nvxDaLogDrvStatus", o), k5 = find_attr("nvxDaLogDrvAutoRel", o);
    ASSERT_GE(k4, 0);
    ASSERT_GE(k5, 0);
    // Each value's offset counts from its own descriptor: keep the values where they are.
    obj_attr d4 = a[k4], d5 = a[k5];
    d4.value_offset += (k4 - k5) * OBJ_ATTR_SIZE;
    d5.value_offset += (k5 - k4) * OBJ_ATTR_SIZE;
    a[k5] = d4;
    a[k4] = d5;
    write_bytes(reg("arx/log.1.0"), o, o->total_size);
    free(o);
    run_cases({
        {GET, ".3.2.3.1.1.4.1.0", INT, nullptr, 2, {}},
        {GET, ".3.2.3.1.1.5.1.0", INT, nullptr, 50, {}},
        {GET, ".3.2.3.1.1.4.0.1", INT, nullptr, 2, {}},  // the others as before
        {NEXT, ".3.2.3.1.1.5.0.1", INT, ".3.2.3.1.1.5.1.0", 50, {}},
    });
}

TEST_F(MibRegistry, AnswerTypeComesFromTheObjectFile) {
    uint32_t major = 1;
    patch_attr("arx/misc", 0, UNSIGNED_TYPE, &major, 4);  // an INTEGER variable, unsigned in the file
    patch_attr("arx/misc", 1, OID_TYPE, "1.3", 4);
    const uint8_t addr[4] = {127, 0, 0, 1};
    patch_attr("arx/misc", 2, IPADDR_TYPE, addr, 4);
    run_cases({
        {GET, ".3.1.1.0", CNT, nullptr, 1, {}},
        {GET, ".3.1.2.0", OIDT, nullptr, 0, {1, 0, 0, 0, 3, 0, 0, 0}},
        {GET, ".3.1.3.0", IP, nullptr, 0, {127, 0, 0, 1}},
    });
}

// A type no answer can carry: GET gets the error answer, GET-NEXT passes over the instance as
// over an unreadable one, and each object is reported once however often it is asked for.
TEST_F(MibRegistry, AttributeThatCannotBePresentedIsPassedOver) {
    StderrCapture log;
    uint32_t slot = 5;
    patch_attr("arx/ctlr.0", 4, 9, &slot, 4);
    patch_attr("arx/misc", 1, 200, &slot, 4);
    subagent_msg after = ask(request(GET, ids_of(".3.2.2.1.1.5.1")));
    ASSERT_NE(after.value_type, ERR);
    subagent_msg condition = ask(request(GET, ids_of(".3.1.3.0")));
    ASSERT_NE(condition.value_type, ERR);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        expect_error(ask(request(GET, ids_of(".3.2.2.1.1.5.0"))));
        expect_error(ask(request(GET, ids_of(".3.1.2.0"))));
        subagent_msg next = ask(request(NEXT, ids_of(".3.2.2.1.1.4.1")));
        EXPECT_EQ(answer_ids(next), ids_of(".3.2.2.1.1.5.1"));
        EXPECT_EQ(next.value_type, after.value_type);
        EXPECT_EQ(next.integer, after.integer);
        next = ask(request(NEXT, ids_of(".3.1.1.0")));
        EXPECT_EQ(answer_ids(next), ids_of(".3.1.3.0"));
        EXPECT_EQ(next.integer, condition.integer);
    }
    std::string text = log.text();
    EXPECT_EQ(vxa::test::count_of(text, "cannot be presented"), 2) << text;
    EXPECT_TRUE(vxa::test::contains(text, " of type 9 cannot be presented")) << text;
}

TEST_F(MibRegistry, OtherRequestTypesAreEchoedAsIntegerZero) {
    for (int type : {SUBAGENT_REQ_DISCARD, 5, 99}) {
        SCOPED_TRACE(type);
        std::vector<int32_t> ids = ids_of(".3.2.3.1.1.5.0.0");
        subagent_msg a = ask(request(type, ids, 77, "abcdefg"));
        EXPECT_EQ(a.value_type, INT);
        EXPECT_EQ(a.integer, 0);
        EXPECT_EQ(a.data_len, 7);
        EXPECT_EQ(answer_ids(a), ids);
    }
}

TEST_F(MibRegistry, SetOfReadOnlyAttributeIsRefused) {
    // nvxDaLogDrvAutoRel is read-write in the definition but read-only in the file.
    expect_error(ask(request(SUBAGENT_REQ_SET, ids_of(".3.2.3.1.1.5.0.0"), 1, "", 4)));
    expect_error(ask(request(SUBAGENT_REQ_SET, ids_of(".3.2.3.1.1.5.7.7"), 1, "", 4)));
}

TEST_F(MibRegistry, BadDatagramsAreSurvived) {
    StderrCapture log;
    std::vector<int32_t> ids = ids_of(".3.1.1.0");
    // Short: the rest is taken as zero, so no OID and the error answer.
    subagent_msg m = request(GET, ids);
    send_raw(master, &m, 12);
    expect_error(receive(master).value_or(subagent_msg{}));
    // Counts that do not fit the datagram.
    for (auto [count, len] : {std::pair{31, 0}, {-1, 0}, {11, 257}, {11, -4}, {INT32_MAX, INT32_MAX}}) {
        SCOPED_TRACE(count);
        m = request(GET, ids);
        m.oid_count = count;
        m.data_len = len;
        expect_error(ask(m));
    }
    // Longer than a datagram: the first 404 bytes count.
    std::vector<uint8_t> big(1200, 0xEE);
    m = request(GET, ids);
    memcpy(big.data(), &m, sizeof(m));
    send_raw(master, big.data(), big.size());
    subagent_msg a = receive(master).value_or(subagent_msg{});
    EXPECT_EQ(a.value_type, INT);
    EXPECT_EQ(answer_ids(a), ids);
    // Kinds the peer does not receive are ignored.
    for (uint8_t kind : {SUBAGENT_KIND_REGISTER, SUBAGENT_KIND_RESPONSE, uint8_t{0x42}}) {
        m = request(GET, ids);
        m.kind = kind;
        send_raw(master, &m, sizeof(m));
    }
    expect_nothing_before_next_answer();
    // A foreign sender is never answered and logged once.
    int foreign = udp_socket(0);
    ASSERT_GE(foreign, 0);
    m = request(GET, ids);
    send_raw(foreign, &m, sizeof(m));
    send_raw(foreign, &m, sizeof(m));
    expect_nothing_before_next_answer();
    char byte;
    EXPECT_EQ(recv(foreign, &byte, 1, MSG_DONTWAIT), -1);
    close(foreign);
    std::string text = log.text();
    EXPECT_EQ(vxa::test::count_of(text, "not the master agent"), 1) << text;
    EXPECT_EQ(vxa::test::count_of(text, "short datagram of 12 bytes"), 1) << text;
    EXPECT_EQ(vxa::test::count_of(text, "does not fit, refused"), 5) << text;
}

TEST_F(MibRegistry, RestartRegistersEveryGroupAgain) {
    subagent_msg m{};
    m.kind = SUBAGENT_KIND_RESTART;
    send_raw(master, &m, sizeof(m));
    expect_unregisters();
    for (int g : GROUPS) {
        subagent_reg_msg want;
        build_register_msg(&want, "Rividir_Odad", BASE + 3, g, getpid());
        auto got = receive(master);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(memcmp(&*got, &want, sizeof(want)), 0) << g;
    }
    expect_nothing_before_next_answer();
}

}  // namespace

namespace {

TEST_F(MibRegistry, ShutdownUnregistersEachGroupOnce) {
    // The registration is stored already, so this call sends and returns instead of waiting.
    std::thread(register_storage_groups).join();
    for (int g : GROUPS) {
        auto got = receive(master);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->kind, SUBAGENT_KIND_REGISTER) << g;
    }
    unregister_storage_groups();
    unregister_storage_groups();  // a second shutdown run sends nothing
    expect_unregisters();
    expect_nothing_before_next_answer();
}

}  // namespace
