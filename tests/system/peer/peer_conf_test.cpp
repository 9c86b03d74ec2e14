// Configuration files that are not regular files (a FIFO, a link to /dev/zero): the peer
// manager starts and handles traps as if they were missing, says so, and uses the good ones.
#include <sys/stat.h>

#include "agent_fixture.h"

namespace {

using namespace peer_agent_test;

enum class kind { fifo, dev_zero };

void make_bad(const std::string& path, kind k) {
    unlink(path.c_str());
    if (k == kind::fifo) ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    else ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
}

struct conf_case {
    const char* what;
    kind bad;
    bool vxa_conf;  // else the first snmpd.conf along SNMPCONFPATH
};

const conf_case conf_cases[] = {
    {"vxa_conf_fifo", kind::fifo, true},
    {"vxa_conf_dev_zero", kind::dev_zero, true},
    {"snmpd_conf_fifo", kind::fifo, false},
    {"snmpd_conf_dev_zero", kind::dev_zero, false},
};

class PeerConf : public PeerWithAgent, public ::testing::WithParamInterface<conf_case> {};

TEST_P(PeerConf, BadFileIsSkippedWithALogLineAndTrapsStillGoOut) {
    const conf_case& c = GetParam();
    Service trapd = start_snmptrapd();
    ASSERT_TRUE(trapd.ok());
    // A second directory on the path holds a good snmpd.conf with the trap destination.
    const std::string good_dir = "/tmp/good-snmp-conf";
    run({"/bin/mkdir", "-p", good_dir});
    write_file(good_dir + "/snmpd.conf", "trapsink 127.0.0.1 public\n");
    const std::string bad_dir = "/tmp/bad-snmp-conf";
    run({"/bin/mkdir", "-p", bad_dir});
    conf_path = bad_dir + ":" + snmpd.dir + ":" + good_dir;
    std::string bad_path = bad_dir + "/snmpd.conf";
    if (c.vxa_conf) bad_path = "/opt/norvex/vxa.conf";
    ASSERT_NO_FATAL_FAILURE(make_bad(bad_path, c.bad));

    peer = start_peer();
    ASSERT_TRUE(peer.running()) << peer.err();
    ASSERT_NO_FATAL_FAILURE(start_agent());
    ASSERT_NO_FATAL_FAILURE(raise_traps(1, 1));
    // The SNMPv1 trap reaches snmptrapd in every case; root's mail needs the good vxa.conf.
    EXPECT_TRUE(wait_traps(trapd, 1, 30s)) << peer.err() << trapd.log_text();
    if (!c.vxa_conf) {
        EXPECT_EQ(missing_traps(1, 1), "") << peer.err();
    }
    const std::string skipped = c.vxa_conf ? "Warning: Agents configuration file /opt/norvex/vxa.conf skipped: "
                                           : "find_community_string: " + bad_path + " skipped: ";
    EXPECT_TRUE(contains(peer.err(), skipped + "not a regular file")) << peer.err();
    stop_service(trapd);
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerConf, ::testing::ValuesIn(conf_cases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
