// Stopping and starting one named service over the simulated service manager:
// results, the name rule, every handle closed, nothing logged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/service_control.h"
#include "host_fixture.h"

namespace {

using State = sim::HostModel::ServiceState;

const char* const kName = kServiceName;

// The checks in the destructor run after the test body and after a derived fixture's TearDown, so
// each test must have closed its controller by then. They cover each test built on this class
// without a call of their own.
class ServiceControlTest : public SimFixture {
 protected:
  ~ServiceControlTest() override {
    // Whatever the case, nothing it opened or allocated stays behind, and it told the user nothing.
    EXPECT_EQ(world->host.openServiceHandles, 0);
    EXPECT_EQ(world->host.badHandleCloses, 0);
    EXPECT_EQ(world->host.badReleases, 0u);
    EXPECT_EQ(world->host.LiveAllocations(), 0);
    EXPECT_EQ(dialog.log, "");
  }

  // The lookup creates the service when it is not there yet, so a test for a missing service must
  // not call this.
  sim::HostModel::Service& Service() { return world->host.services[kName]; }
};

TEST_F(ServiceControlTest, OpenHoldsTheManagerUntilClosed) {
  ServiceController* controller = OpenServiceController(kName);
  ASSERT_NE(controller, nullptr);
  EXPECT_STREQ(controller->name, kName);
  EXPECT_EQ(world->host.openManagerHandles, 1);
  // The one live block is the controller's own record, and the manager handle stays open as long
  // as that record lives.
  EXPECT_EQ(world->host.LiveAllocations(), 1);
  CloseServiceController(controller);
  EXPECT_EQ(world->host.openManagerHandles, 0);
  EXPECT_EQ(world->host.events, (std::vector<std::string>{"scm-open", "close"}));
}

TEST_F(ServiceControlTest, UnreachableManagerMakesNoControllerAndLeavesNothing) {
  world->host.managerReachable = false;
  EXPECT_EQ(OpenServiceController(kName), nullptr);
  EXPECT_EQ(world->host.openManagerHandles, 0);
  // This counts allocations made, not those still live: the record was made before the manager was
  // asked, and the destructor's check shows that it was freed again.
  EXPECT_EQ(world->host.allocations, 1u);
}

TEST_F(ServiceControlTest, NoRecordMeansNoControllerAndTheManagerIsNotAsked) {
  // The very first allocation fails. The empty event list then proves the order: the record comes
  // first, so no manager handle has to be given back.
  world->host.failAllocationNumber = 1;
  EXPECT_EQ(OpenServiceController(kName), nullptr);
  EXPECT_TRUE(world->host.events.empty());
}

// The name field keeps at most 259 characters and is zero past them.
class ServiceNameTest : public ServiceControlTest, public ::testing::WithParamInterface<std::size_t> {};

// The service exists only under the cut name, so the stop can return 1 only if the manager was
// asked for exactly that. With 260 characters one is dropped, with 259 none, and with 0 the name
// asked for is empty. The loop checks the bytes behind the kept part, so leftovers in the field
// would show.
TEST_P(ServiceNameTest, NameIsCutAt259Characters) {
  std::string name;
  for (std::size_t i = 0; i < GetParam(); ++i) name += static_cast<char>('a' + i % 26);
  const std::string kept = name.substr(0, 259);
  world->host.services[kept] = {};

  ServiceController* controller = OpenServiceController(name.c_str());
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(std::string(controller->name), kept);
  for (std::size_t i = kept.size(); i < sizeof controller->name; ++i)
    ASSERT_EQ(controller->name[i], '\0') << "byte " << i;

  // The cut name is the one the manager is asked for.
  EXPECT_EQ(StopNamedService(controller), 1);
  EXPECT_EQ(world->host.services[kept].state, State::Stopped);
  CloseServiceController(controller);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ServiceNameTest, ::testing::Values(0u, 1u, 258u, 259u, 260u, 300u, 1000u));

TEST_F(ServiceControlTest, NullNameGivesAnEmptyName) {
  ServiceController* controller = OpenServiceController(nullptr);
  ASSERT_NE(controller, nullptr);
  EXPECT_STREQ(controller->name, "");
  CloseServiceController(controller);
}

// stopResult and startResult belong to two separate tests, each beginning from state; the start
// does not follow the stop.
struct ServiceCase {
  const char* label;
  bool exists;
  State state;
  bool refuseAccess;
  bool refuseStop;
  std::uint32_t startError;
  int stopResult;
  int startResult;
  State stateAfterStop;   // when the service exists
  State stateAfterStart;
};

// GoogleTest finds this overload and prints the label in its messages instead of the raw bytes of
// the struct.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.label; }

class ServiceRequestTest : public ServiceControlTest, public ::testing::WithParamInterface<ServiceCase> {
 protected:
  void SetUp() override {
    const ServiceCase& c = GetParam();
    // Missing relies on this condition, as Service() would create the very service that should be
    // absent. The tests guard their state checks in the same way.
    if (c.exists) {
      Service().state = c.state;
      Service().refuseAccess = c.refuseAccess;
      Service().refuseStop = c.refuseStop;
      Service().startError = c.startError;
    }
    controller = OpenServiceController(kName);
    ASSERT_NE(controller, nullptr);
  }
  // Runs before the base class's destructor, which expects the record to be freed and the manager
  // handle closed.
  void TearDown() override {
    CloseServiceController(controller);
    EXPECT_EQ(world->host.openManagerHandles, 0);
  }
  ServiceController* controller = nullptr;
};

TEST_P(ServiceRequestTest, Stop) {
  const ServiceCase& c = GetParam();
  EXPECT_EQ(StopNamedService(controller), c.stopResult);
  EXPECT_EQ(world->host.openServiceHandles, 0);
  if (c.exists) {
    EXPECT_EQ(Service().state, c.stateAfterStop);
  }
}

TEST_P(ServiceRequestTest, Start) {
  const ServiceCase& c = GetParam();
  EXPECT_EQ(StartNamedService(controller), c.startResult);
  EXPECT_EQ(world->host.openServiceHandles, 0);
  if (c.exists) {
    EXPECT_EQ(Service().state, c.stateAfterStart);
  }
}

// Stop returns 1 only when it brings a running service down; one already stopped gives 0. Start is
// not its mirror image: a service already running gives 1. A refusal leaves the state as it was:
// Disabled fails its start with 1058 and remains Stopped.
INSTANTIATE_TEST_SUITE_P(
    Services, ServiceRequestTest,
    ::testing::Values(
        ServiceCase{"Running", true, State::Running, false, false, 0, 1, 1, State::Stopped, State::Running},
        ServiceCase{"Stopped", true, State::Stopped, false, false, 0, 0, 1, State::Stopped, State::Running},
        ServiceCase{"Missing", false, State::Running, false, false, 0, 0, 0, State::Running, State::Running},
        ServiceCase{"AccessRefused", true, State::Running, true, false, 0, 0, 0, State::Running, State::Running},
        ServiceCase{"StopNotAccepted", true, State::Running, false, true, 0, 0, 1, State::Running, State::Running},
        ServiceCase{"Disabled", true, State::Stopped, false, false, 1058, 0, 0, State::Stopped, State::Stopped}),
    ByLabel());

TEST_F(ServiceControlTest, EachRequestOpensActsAndClosesTheService) {
  ServiceController* controller = OpenServiceController(kName);
  ASSERT_NE(controller, nullptr);
  // Creates the service for the requests below; clearing the events then drops the manager's
  // opening from the list.
  Service();
  world->host.events.clear();
  StopNamedService(controller);
  StartNamedService(controller);
  // The second start meets a running service and must still go through open, start and close.
  StartNamedService(controller);
  const std::string open = std::string("open ") + kName;
  EXPECT_EQ(world->host.events,
            (std::vector<std::string>{open, std::string("stop ") + kName, "close",  //
                                      open, std::string("start ") + kName, "close",  //
                                      open, std::string("start ") + kName, "close"}));
  CloseServiceController(controller);
}

}  // namespace
