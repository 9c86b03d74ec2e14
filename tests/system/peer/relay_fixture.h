// What the SET relay tests share: this program acts as the peer (it owns the queue), and the
// lookup seam reads the object a SET names from its file, as the MIB lookup would, from a path
// and an attribute name the test sets.
#pragma once

#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/log.h"
#include "common/mibvalue.h"
#include "common/nipc.h"
#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"
#include "peer/dispatch.h"
#include "peer/mailbox.h"
#include "peer/setrelay.h"
#include "tests/support/fake_peer.h"

namespace peer_test {

inline std::string lookup_path;
inline std::string lookup_attr;

inline int test_lookup(const oid*, reg_obj** object, int* attr_index) {
    *object = read_obj(lookup_path.c_str());
    *attr_index = *object ? find_attr(lookup_attr.c_str(), *object) : -1;
    return *object && *attr_index >= 0 ? 0 : -1;
}

inline std::unique_ptr<vxa::test::FakePeer> fake_peer;

// Creates the queue as the peer does and routes SETs through the seam.
inline void act_as_peer(const char* program, const char* registry_dir) {
    vxa::test::require_sandbox();
    agentlog_init(program);
    fake_peer = std::make_unique<vxa::test::FakePeer>();
    ASSERT_GE(peer_mbox, 0);
    set_mib_obj_lookup(test_lookup);
    make_dirs((std::string(REGISTRY_ROOT) + "/" + registry_dir).c_str(), 1);
}

// Removes the queue.
inline void stop_acting_as_peer() { fake_peer.reset(); }

}  // namespace peer_test
