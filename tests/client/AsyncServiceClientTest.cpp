// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "client/AsyncServiceClient.h"

namespace tarvo::client {
namespace {

using namespace std::chrono_literals;

constexpr char kAuthorityName[] = "org.tarvo.test.Authority";

// A child process whose first output line is read; killed and reaped at the end.
class Child {
public:
    Child(std::vector<std::string> argv, std::string& firstLine) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            // execv wants mutable pointers ended by a null one, and does no PATH search, so
            // argv[0] must be a full path. If it fails, _exit ends the child at once without
            // running the test program's exit handlers.
            std::vector<char*> args;
            for (std::string& a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's copy of the write end has to be closed before this loop; otherwise read
        // would never see the end of the pipe when the child dies without a line.
        std::string line;
        char c = 0;
        // One byte at a time, so that nothing after the newline is taken from the pipe.
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        firstLine = line;
        out_ = fds[0];  // kept open: the child may write more
    }
    // The check on pid_ matters: kill with -1 would signal every process the user may signal.
    // waitpid then blocks until the child has ended, so no zombie stays and the next test starts
    // without it. The pipe is closed last, so that a child writing while it shuts down is not hit
    // by SIGPIPE.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class AsyncServiceClientTest : public ::testing::Test {
protected:
    // Gives each test a bus of its own and points the environment at files in its temporary
    // directory, ahead of Connect, so that processes started from there on inherit the values. The
    // two variables are cleared because the environment outlives a test: UseAuthority in one would
    // otherwise still apply in the next.
    void SetUp() override {
        std::string address;
        // --nofork keeps the daemon a direct child, so that its pid is the one Child kills;
        // --print-address=1 sends the address to descriptor 1, which is the pipe.
        bus_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session",
                                                                "--nofork", "--print-address=1"},
                                       address);
        ASSERT_FALSE(address.empty()) << "no private bus (dbus-daemon)";
        address_ = address;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("TARVO_SIM_BOARD", (dir_ / "board.json").c_str(), 1);
        ::setenv("TARVO_SIM_TRACE", (dir_ / "trace.txt").c_str(), 1);
        ::unsetenv("TARVO_SIM_PORT_ACCESS");
        ::unsetenv("TARVO_SIM_AUTHORITY");
    }

    // The client goes first, while the bus it is connected to still runs, and the bus goes last
    // because the others depend on it.
    void TearDown() override {
        client_.reset();
        authority_.reset();
        bus_.reset();  // tarvod ends with its bus
    }

    // polkit's stand-in, answering per action as `rules` (JSON) says; the service asks it.
    // python3-dbus is one of the project's packages: a stand-in that does not start is a fault
    // of the test machine, and a fatal failure (callers wrap this in ASSERT_NO_FATAL_FAILURE).
    void UseAuthority(const std::string& rules) {
        // Tests call this before Connect, so that the rules file exists and the variable is set by
        // the time the service is reached.
        test::WriteFile(dir_ / "rules.json", rules);
        std::string ready;
        authority_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", TARVO_TEST_FAKE_AUTHORITY, address_,
                                     kAuthorityName, dir_ / "rules.json", dir_ / "questions.log"},
            ready);
        ASSERT_EQ(ready, "ready") << "the stand-in authority did not start (python3-dbus?)";
        ::setenv("TARVO_SIM_AUTHORITY", kAuthorityName, 1);
    }

    // The connected client is moved into the asynchronous one; tests that need a blocking call
    // reach it through client_->blocking().
    void Connect() {
        auto connected = ServiceClient::ConnectSim(TARVO_TEST_FRONT_END, dir_ / "board.json");
        ASSERT_TRUE(connected.client) << connected.error;
        client_ = std::make_unique<AsyncServiceClient>(std::move(connected.client));
    }

    // The loop a front end runs: poll the descriptor for what the client wants, for at most its
    // timeout, then Process; until `done` or `limit`.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // Checked after done(), so a condition met just as the time runs out still counts as
            // success.
            if (left <= 0ms) {
                return false;
            }
            // Rounded up, because poll counts whole milliseconds: a timeout of 0.4 ms becomes 1,
            // where rounding down would give 0 and make the loop spin until it expired.
            auto wait = left;
            if (const auto timeout = client_->Timeout()) {
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*timeout));
            }
            // Built anew in each round, since what the client wants can change with every Process
            // call.
            pollfd p{client_->Fd(), 0, 0};
            p.events = static_cast<short>((client_->WantsRead() ? POLLIN : 0) |
                                          (client_->WantsWrite() ? POLLOUT : 0));
            ::poll(&p, 1, static_cast<int>(wait.count()));
            // Process also runs when poll merely timed out, so that the client can act on its own
            // timeouts. When it reports the end, done() is asked once more, because that last call
            // may have delivered the awaited answer.
            if (!client_->Process()) {
                return done();
            }
        }
        return true;
    }

    // The file may not exist before the first port access; that counts as an empty trace, not as
    // an error.
    std::string Trace() {
        return test::FileExists(dir_ / "trace.txt") ? test::ReadFile(dir_ / "trace.txt") : "";
    }

    // The fan command's own register writes; a readout never selects these registers.
    bool FanCommandReachedChip() {
        const std::string trace = Trace();
        return trace.find("outb 0x0295 0x04") != std::string::npos ||
               trace.find("outb 0x0295 0x03") != std::string::npos;
    }

    // Declared first and so destroyed last: the directory outlasts the processes that use files in
    // it.
    test::TempDir dir_;
    std::string address_;
    std::unique_ptr<Child> bus_;
    std::unique_ptr<Child> authority_;
    std::unique_ptr<AsyncServiceClient> client_;
};

TEST_F(AsyncServiceClientTest, SetAnswersThroughTheLoop) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::optional<Answer<settings::ApplyOutcome>> answer;
    client_->Set(
        {{"fan", "low"}, {"logo", "disabled"}}, [&](auto a) { answer = std::move(a); }, 30s);
    // The callback must run from Process, inside RunUntil, and not from within Set. A caller may
    // therefore finish its own bookkeeping after Set returns and before the answer comes.
    EXPECT_FALSE(answer) << "answered inside the call";
    ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }, 10s));
    ASSERT_TRUE(answer->value) << answer->error;
    EXPECT_EQ(answer->value->applied, (std::vector<std::string>{"fan=low", "logo=disabled"}));
    EXPECT_TRUE(answer->value->restartNeeded);
    EXPECT_TRUE(FanCommandReachedChip());
}

TEST_F(AsyncServiceClientTest, AValueOutsideTheTableIsRefusedAndReachesNoChip) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::optional<Answer<settings::ApplyOutcome>> answer;
    client_->Set(
        {{"fan", "fast"}}, [&](auto a) { answer = std::move(a); }, 30s);
    ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }, 10s));
    EXPECT_FALSE(answer->value);
    // The refused flag separates a request that was turned down from a call that failed, for which
    // the same value would be empty too.
    EXPECT_TRUE(answer->refused);
    EXPECT_NE(answer->error.find("fan takes"), std::string::npos) << answer->error;
    EXPECT_FALSE(FanCommandReachedChip());
}

TEST_F(AsyncServiceClientTest, ReadingsArriveOnceASecondWhileWatched) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::vector<std::optional<settings::ReadoutValues>> seen;
    client_->OnReadingsChanged([&](auto values) { seen.push_back(values); });
    // Two levels: the outer optional says that the callback has run, the inner one holds the
    // refusal text and is empty when the watch was accepted.
    std::optional<std::optional<std::string>> watched;
    client_->Watch([&](auto refused) { watched = refused; });
    ASSERT_TRUE(RunUntil([&] { return watched.has_value(); }, 10s));
    ASSERT_FALSE(*watched) << **watched;
    // Taken after the watch was answered, when the first reading may already be in. Three readings
    // span two intervals of about a second, and the bound of 1.5 seconds leaves room for that
    // early start.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil([&] { return seen.size() >= 3; }, 10s));
    // The first comes with the watch; two more take about two seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1500ms);
    ASSERT_TRUE(seen.back());
    EXPECT_EQ((*seen.back())[2], 200);  // the factory clock word's MHz

    std::optional<Answer<std::vector<settings::HistorySample>>> history;
    client_->History(0, [&](auto h) { history = std::move(h); });
    ASSERT_TRUE(RunUntil([&] { return history.has_value(); }, 10s));
    ASSERT_TRUE(history->value) << history->error;
    // At least three, not exactly three, because further samples may be taken while the answer is
    // on its way.
    EXPECT_GE(history->value->size(), 3u);

    std::optional<Answer<settings::ReadoutValues>> now;
    client_->Readings([&](auto r) { now = std::move(r); });
    ASSERT_TRUE(RunUntil([&] { return now.has_value(); }, 10s));
    ASSERT_TRUE(now->value) << now->error;
    EXPECT_EQ((*now->value)[2], 200);
}

// Fan control's state as the window follows it: said changed (without a value) each time it
// changes, read again through the loop. The failsafe's reason comes in words ("°C").
TEST_F(AsyncServiceClientTest, FanControlIsReadAgainEachTimeItIsSaidChanged) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    int changes = 0;
    client_->OnFanControlChanged([&] { ++changes; });
    // Makes one call and runs the loop until it is answered. When the wait fails, the fallback
    // answer carries "no answer" as its error, so the caller's ASSERT fails with a text and no
    // empty optional is dereferenced.
    const auto read = [&] {
        std::optional<Answer<FanStatus>> answer;
        client_->FanControl([&](auto a) { answer = std::move(a); });
        EXPECT_TRUE(RunUntil([&] { return answer.has_value(); }, 10s));
        return answer.value_or(Answer<FanStatus>{std::nullopt, "no answer"});
    };
    Answer<FanStatus> fan = read();
    ASSERT_TRUE(fan.value) << fan.error;
    EXPECT_EQ(fan.value->state, "off");
    EXPECT_FALSE(fan.value->duty);

    // The sim's idle CPU is above 40 °C: the critical rule holds the fan from the first step.
    ASSERT_EQ(client_->blocking().SetFanCurve(
                  R"({"points": [[30, "low"], [60, "full"]], "critical": 40})"),
              std::nullopt);
    // Waits for one change or more, since the start of fan control may be announced in several
    // steps.
    ASSERT_TRUE(RunUntil([&] { return changes >= 1; }, 10s)) << "no change said";
    fan = read();
    ASSERT_TRUE(fan.value) << fan.error;
    EXPECT_EQ(fan.value->state, "on");
    // The curve asks for "full" from 60 °C upwards; at a lower idle temperature, 255, the top of
    // an 8-bit duty, comes from the critical limit of 40.
    EXPECT_EQ(fan.value->duty, 255);
    EXPECT_EQ(fan.value->failsafe, "critical");
    EXPECT_NE(fan.value->lastReason.find("°C"), std::string::npos) << fan.value->lastReason;
    EXPECT_GT(fan.value->lastFailsafeTime, 0);

    // Remembered before the call, so that changes announced earlier are not taken for the pause.
    const int before = changes;
    std::optional<Answer<settings::ApplyOutcome>> set;
    client_->Set(
        {{"fan", "low"}}, [&](auto a) { set = std::move(a); }, 30s);
    // The answer and the change notice may arrive in either order, so both are awaited before the
    // state is read.
    ASSERT_TRUE(RunUntil([&] { return set.has_value() && changes > before; }, 10s))
        << "the pause was not said";
    fan = read();
    ASSERT_TRUE(fan.value) << fan.error;
    EXPECT_EQ(fan.value->state, "paused");
    EXPECT_NE(fan.value->note.find("fan=low"), std::string::npos) << fan.value->note;
    EXPECT_EQ(client_->blocking().FanOff(), std::nullopt);
}

TEST_F(AsyncServiceClientTest, WhileASetWaitsForItsAnswerTheReadingsGoOn) {
    ASSERT_NO_FATAL_FAILURE(UseAuthority(R"({"io.github.tarvo.Tarvo.read": "yes",
                     "io.github.tarvo.Tarvo.set-live": {"answer": "yes", "delay": 3}})"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::size_t readings = 0;
    client_->OnReadingsChanged([&](auto) { ++readings; });
    client_->Watch([](auto) {});
    std::optional<Answer<settings::ApplyOutcome>> answer;
    std::size_t readingsAtAnswer = 0;
    client_->Set(
        {{"fan", "low"}},
        [&](auto a) {
            // The count is stored at the moment of the answer; readings that arrive later must not
            // make up for a loop that stood still.
            answer = std::move(a);
            readingsAtAnswer = readings;
        },
        30s);
    ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }, 20s));
    ASSERT_TRUE(answer->value) << answer->error;
    EXPECT_EQ(answer->value->applied, std::vector<std::string>{"fan=low"});
    EXPECT_GE(readingsAtAnswer, 2u) << "the loop stood still while the answer was awaited";
}

TEST_F(AsyncServiceClientTest, ARefusedSetSaysSoAndReachesNoChip) {
    // Reading stays allowed, so the refusal can be traced to set-live alone. The value "low" is a
    // valid one, which rules out the table as the reason.
    ASSERT_NO_FATAL_FAILURE(UseAuthority(
        R"({"io.github.tarvo.Tarvo.read": "yes", "io.github.tarvo.Tarvo.set-live": "no"})"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::optional<Answer<settings::ApplyOutcome>> answer;
    client_->Set(
        {{"fan", "low"}}, [&](auto a) { answer = std::move(a); }, 30s);
    ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }, 10s));
    EXPECT_FALSE(answer->value);
    EXPECT_TRUE(answer->refused);
    EXPECT_NE(answer->error.find("not authorised"), std::string::npos) << answer->error;
    EXPECT_FALSE(FanCommandReachedChip());
}

TEST_F(AsyncServiceClientTest, AServiceThatEndsMidCallIsAnErrorNotARefusal) {
    ASSERT_NO_FATAL_FAILURE(UseAuthority(R"({"io.github.tarvo.Tarvo.read": "yes",
                     "io.github.tarvo.Tarvo.set-live": {"answer": "yes", "delay": 5}})"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::optional<Answer<settings::ApplyOutcome>> answer;
    client_->Set(
        {{"fan", "low"}}, [&](auto a) { answer = std::move(a); }, 30s);
    // A condition that is never true runs the loop for a fixed time, so the false it returns is
    // expected. The half second gets the call sent and is well short of the 5 seconds the
    // authority waits.
    RunUntil([] { return false; }, 500ms);  // the call is out, its answer awaited
    ASSERT_FALSE(answer);
    // The service, found by its name on the bus.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::uint32_t pid = 0;
    // The bus daemon answers this itself, so the pid is available even while the service is
    // waiting for the authority.
    ASSERT_GE(sd_bus_call_method(client_->blocking().bus(), "org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetConnectionUnixProcessID", &error, &reply, "s",
                                 "io.github.tarvo.Tarvo1"),
              0);
    ASSERT_GE(sd_bus_message_read(reply, "u", &pid), 0);
    // pid is a plain number copied out of the message, so the reply can be released before it is
    // used.
    sd_bus_message_unref(reply);
    bool gone = false;
    client_->OnServiceGone([&] { gone = true; });
    RunUntil([] { return false; }, 200ms);  // the match is in place
    // SIGKILL cannot be handled, so the service has no chance to send a last answer; the client
    // learns of its end from the bus.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // The failed call and the notice that the service is gone are separate events, awaited
    // together because their order is not fixed.
    ASSERT_TRUE(RunUntil([&] { return answer.has_value() && gone; }, 10s));
    EXPECT_FALSE(answer->value);
    // Nobody turned the request down, so a front end must be able to tell this from a missing
    // permission.
    EXPECT_FALSE(answer->refused);
    EXPECT_FALSE(answer->error.empty());
    EXPECT_FALSE(FanCommandReachedChip());
}

TEST_F(AsyncServiceClientTest, ACallStillAwaitedWhenTheClientGoesRunsNoCallback) {
    ASSERT_NO_FATAL_FAILURE(UseAuthority(R"({"io.github.tarvo.Tarvo.read": "yes",
                     "io.github.tarvo.Tarvo.set-live": {"answer": "yes", "delay": 1}})"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Declared outside the client's lifetime and captured by reference, so a callback run during
    // the client's destruction would still be recorded here.
    bool called = false;
    client_->Set(
        {{"fan", "low"}}, [&](auto) { called = true; }, 30s);
    // Long enough to send the call, short of the authority's delay of 1 second, so the answer is
    // still outstanding when the client is destroyed.
    RunUntil([] { return false; }, 200ms);
    client_.reset();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tarvo::client
