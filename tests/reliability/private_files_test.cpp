// The register's files that hold secrets, and what a failing memory does to
// a login: the cashier file (passwords in the clear) and the virtual
// storage's state (the fiscal key) are readable by their owner only, through
// every rewrite; a cashier file that cannot be opened is a memory fault,
// never a wrong password.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "config/auth.h"
#include "fs/fs_state.h"
#include "receipts_sim/receipt_sim_fixture.h"
#include "support/temp_dir.h"

using namespace receiptsim;
namespace fsys = std::filesystem;

namespace {

constexpr std::uint16_t kReadFrSetting = 0x140;
constexpr unsigned kPrivate = 0600;
constexpr unsigned kEveryone = 0644;

unsigned modeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class PrivateFiles : public ReceiptSim {
protected:
    std::string cashiers() { return sim.dir() + "/nv/CASHIERS"; }
    std::string fsState() { return sim.dir() + "/fs-state.json"; }
};

}  // namespace

// Created private, made private again when an older register left it
// readable, and kept private by every rewrite.
TEST_F(PrivateFiles, PasswordsAndTheFiscalKeyAreReadableByTheirOwnerOnly) {
    prepare();  // a registration: the storage's state rewritten
    EXPECT_EQ(modeOf(cashiers()), kPrivate);
    EXPECT_EQ(modeOf(fsState()), kPrivate);

    ::chmod(cashiers().c_str(), kEveryone);
    ::chmod(fsState().c_str(), kEveryone);
    sim.restart();
    EXPECT_EQ(modeOf(cashiers()), kPrivate);
    // A shift close rewrites the storage's state.
    ASSERT_EQ(exec(0x13, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x14).code, rc::Ok);
    EXPECT_EQ(modeOf(fsState()), kPrivate);

    ::chmod(cashiers().c_str(), kEveryone);
    config::Cashier c;
    c.number = 3;
    c.rights = config::rights::Receipts;
    c.password = 33;
    c.passwordText = "33";
    c.name = "Petrova";
    c.login = "petrova";
    ASSERT_EQ(exec(config::cmd::WriteCashier,
                   admin(Bytes(1, char(config::kRecordKindCashier)) + config::encodeCashier(c)))
                  .code,
              rc::Ok);
    EXPECT_EQ(modeOf(cashiers()), kPrivate);
}

// The cashier file cannot be opened (a folder in its place stands for no
// descriptor left or an I/O error): the register's memory fault answers,
// the right password is not counted as wrong, and once the file is back the
// administrator logs in.
TEST_F(PrivateFiles, AnUnreadableCashierFileIsAMemoryFaultNotAWrongPassword) {
    const std::string kept = sim.dir() + "/CASHIERS.kept";
    fsys::rename(cashiers(), kept);
    fsys::create_directory(cashiers());
    const Bytes setting(1, '\x01');
    for (unsigned i = 0; i <= config::kMaxWrongPasswords; ++i)
        EXPECT_EQ(exec(kReadFrSetting, admin(setting)).code, rc::CashierUnreadable) << i;
    fsys::remove(cashiers());
    fsys::rename(kept, cashiers());
    EXPECT_EQ(exec(kReadFrSetting, admin(setting)).code, rc::Ok);
}

// A write that fails (here: the rename, over a folder; on a full disk: the
// write) leaves no temporary file and the old contents; a temporary file
// left by a crash does not lend its mode to the new one.
TEST(DeviceFiles, AFailedWriteLeavesNothingBehind) {
    testsupport::TempDir dir;
    const std::string blocked = (dir / "index.html").string();
    fsys::create_directories(dir / "index.html" / "inside");
    std::string why;
    EXPECT_FALSE(fssim::writeFileAtomically(blocked, "<html>", why));
    EXPECT_NE(why.find("rename"), std::string::npos) << why;
    EXPECT_FALSE(fsys::exists(blocked + ".tmp"));

    const std::string state = (dir / "fs-state.json").string();
    std::ofstream(state + ".tmp") << "left by a crash";
    ::chmod((state + ".tmp").c_str(), kEveryone);
    ASSERT_TRUE(fssim::writeFileAtomically(state, "{}", why, platform::durable::Access::OwnerOnly)) << why;
    EXPECT_EQ(modeOf(state), kPrivate);
    EXPECT_FALSE(fsys::exists(state + ".tmp"));
}
