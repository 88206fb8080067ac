/*
 * Checks the limit on wrong passwords: after kMaxWrongPasswords failures a cashier number is
 * refused for kLoginLockMs, even with the right password. The fixture puts a platform with a
 * hand-moved monotonic clock over the sandbox's files and writes cashier 7, and the tests then log
 * in through authenticate and move that clock. Time stands still unless a test moves it, so the
 * end of a lock can be tested to the millisecond.
 */
#include <gtest/gtest.h>

#include "config/auth.h"
#include "config/build_settings.h"
#include "config_fixture.h"

using namespace config;
using configtest::withAuth;

namespace {

constexpr std::uint32_t kPw = 2468;

// The sandbox's files with a monotonic clock the test moves by hand.
class ManualClockPlatform final : public platform::Platform {
public:
    explicit ManualClockPlatform(std::shared_ptr<platform::Platform> base) : base_(std::move(base)) {}
    const platform::BoardPaths& paths() const override { return base_->paths(); }
    std::time_t now() override { return base_->now(); }
    bool setClock(std::time_t t) override { return base_->setClock(t); }
    void setUsbRole(std::string_view role) override { base_->setUsbRole(role); }
    // The one call that does not go to the base platform. Wall clock and files stay those of the
    // sandbox.
    std::int64_t monotonicMs() override { return ms; }

    std::int64_t ms = 1'000'000;

private:
    std::shared_ptr<platform::Platform> base_;
};

class LoginLimit : public configtest::Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        // The clock wraps a platform on the same temporary folder and is installed before the
        // cashier files are prepared, so all that follows goes through it.
        clock = std::make_shared<ManualClockPlatform>(platform::makeSandboxPlatform(tmp.str()));
        platform::install(clock);
        ASSERT_TRUE(prepareCashiers());
        Cashier c;
        c.number = 7;
        c.rights = rights::Receipts;
        c.password = kPw;
        c.name = "Ivanova";
        c.login = "ivanova";
        c.passwordText = std::to_string(kPw);
        ASSERT_TRUE(writeCashier(c));
    }
    void TearDown() override {
        Sandbox::TearDown();
        // Replaces the manual clock, which would otherwise stay installed after the fixture is
        // gone.
        platform::install(platform::makeBoardPlatform());
    }
    static rc::Code login(std::uint8_t n, std::uint32_t pw) { return authenticate(withAuth(n, pw)).code; }
    void wrong(std::uint8_t n, unsigned times) {
        // Passwords from kPw + 1 upwards, so none of them is cashier 7's right one.
        for (unsigned i = 0; i < times; ++i) ASSERT_EQ(login(n, kPw + 1 + i), rc::BadCashier);
    }

    std::shared_ptr<ManualClockPlatform> clock;
};

}  // namespace

TEST_F(LoginLimit, FiveWrongPasswordsLockTheCashierForThirtySeconds) {
    wrong(7, kMaxWrongPasswords);
    // Locked: even the right password is refused, as a wrong one is.
    EXPECT_EQ(login(7, kPw), rc::BadCashier);
    // One millisecond short of the end the lock still holds; one more and it is over.
    clock->ms += kLoginLockMs - 1;
    EXPECT_EQ(login(7, kPw), rc::BadCashier);
    clock->ms += 1;
    EXPECT_EQ(login(7, kPw), rc::Ok);
}

TEST_F(LoginLimit, ASuccessStartsTheCountAgain) {
    // Two runs of one failure less than the limit. If the success between them did not clear the
    // count, the second run would lock the cashier.
    wrong(7, kMaxWrongPasswords - 1);
    EXPECT_EQ(login(7, kPw), rc::Ok);
    wrong(7, kMaxWrongPasswords - 1);
    EXPECT_EQ(login(7, kPw), rc::Ok);
}

TEST_F(LoginLimit, TheLockIsPerCashierNumber) {
    struct Case { const char* what; std::uint8_t locked; std::uint8_t other; std::uint32_t otherPw; };
    const Case cases[] = {
        {"cashier locked, administrator not", 7, kAdminCashier, initialAdminPassword()},
        {"administrator locked, cashier not", kAdminCashier, 7, kPw},
        {"service locked, administrator not", kServiceCashierSelector, kAdminCashier, initialAdminPassword()},
    };
    for (const auto& c : cases) {
        // Locks last from row to row because the clock does not move: the first row locks cashier
        // 7, who must be able to log in during the second.
        clearLoginLimits();
        wrong(c.locked, kMaxWrongPasswords);
        EXPECT_EQ(login(c.other, c.otherPw), rc::Ok) << c.what;
        const std::uint32_t rightPw = c.locked == 7                        ? kPw
                                      : c.locked == kServiceCashierSelector ? servicePassword()
                                                                            : initialAdminPassword();
        EXPECT_EQ(login(c.locked, rightPw), rc::BadCashier) << c.what;
    }
}

TEST_F(LoginLimit, GuessesDuringTheLockDoNotCountAndItEndsOnTime) {
    wrong(7, kMaxWrongPasswords);
    // A hundred further guesses get the same answer as before, so the caller cannot tell a locked
    // number from a wrong password.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(login(7, kPw + 100 + static_cast<unsigned>(i)), rc::BadCashier);
    clock->ms += kLoginLockMs;
    // After the lock the cashier has the full count again.
    wrong(7, kMaxWrongPasswords - 1);
    EXPECT_EQ(login(7, kPw), rc::Ok);
}

// Setting the wall clock (which the host can do) does not shorten a lock.
TEST_F(LoginLimit, SettingTheWallClockDoesNotOpenALock) {
    wrong(7, kMaxWrongPasswords);
    // Moves the wall clock an hour ahead, far beyond the thirty seconds, while the monotonic time
    // that the lock is measured by stays where it was.
    ASSERT_TRUE(clock->setClock(platform::now() + 3600));
    EXPECT_EQ(login(7, kPw), rc::BadCashier);
}
