// "fiscalctl trace show" names every byte of a day's trace: a plain fiscalctl
// day recorded through "fiscal-sim --trace" (all three lines) and the
// recorded demo day of the replay test decode with no byte marked unnamed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "hostclient/data_layouts.h"
#include "support/sim_runner.h"
#include "support/temp_dir.h"

namespace {

using testsupport::SimRunner;

// The simulator starts with this serial and regnum --make gets it too. The INN below likewise goes
// into both regnum --make and reg.json, so the registration number is made from the same values
// the registration carries.
constexpr const char* kSerial = "0000000001";
constexpr const char* kInn = "7707083893";

// Checks nothing itself: each caller tests exitCode and prints the captured output when a run
// fails.
testsupport::ProgramRun fiscalctl(const std::vector<std::string>& args) {
    return testsupport::runProgram(testsupport::builtProgram("fiscalctl"), args);
}

// Every line of the decoded trace that leaves bytes unnamed or finds a
// field missing, or that is no frame at all.
std::string undecoded(const std::string& shown) {
    // Stays empty when no line carries a mark. Otherwise it collects the offending lines in trace
    // order, so comparing it with "" prints them in the failure.
    std::string bad;
    std::istringstream in(shown);
    for (std::string l; std::getline(in, l);)
        for (const std::string_view mark :
             {hostclient::layout::kUnnamed, std::string_view(" missing"), std::string_view("unreadable"),
              std::string_view("unfinished"), std::string_view("outside a frame"), std::string_view("CRC WRONG")})
            if (l.find(mark) != std::string::npos) {
                bad += l + "\n";
                // Leaves only the loop over marks, so a line carrying two of them is still listed
                // once.
                break;
            }
    return bad;
}

TEST(TraceDecode, APlainDayLeavesNoByteUnnamed) {
    // Declared outside the block because the simulator ends with the block, while the text is
    // checked after it.
    std::string shown;
    {
        SimRunner sim({"--trace", "--serial", kSerial});
        const auto made = fiscalctl({"regnum", "--make", kSerial, kInn});
        ASSERT_EQ(made.exitCode, 0) << made.out;
        // Keeps the first word of the output; with no blank or newline, find_first_of gives npos
        // and the whole output is taken.
        const std::string regnum = made.out.substr(0, made.out.find_first_of(" \n"));
        const std::string dir = sim.dir();
        {
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before fiscalctl reads it.
            std::ofstream(dir + "/reg.json")
                << R"({"userName": "ООО Ромашка", "userInn": ")" << kInn << R"(", "regNumber": ")" << regnum
                << R"(", "settlementAddress": "Москва", "settlementPlace": "Магазин", "ofdName": "ООО ОФД",)"
                << R"( "ofdInn": "7704211201", "taxAuthoritySite": "www.nalog.gov.ru",)"
                << R"( "senderEmail": "kkt@example.ru", "taxSystems": ["general"]})";
            // One item at 45.00 paid with 45.00 in cash: the sums looked for in the trace below
            // come from here.
            std::ofstream(dir + "/sale.json")
                << R"({"operation": "income", "tax_system": "osn", "items": [{"name": "Хлеб", "price": "45.00",)"
                << R"( "vat": "10%"}], "payments": {"cash": "45.00"}})";
        }
        const std::vector<std::string> login{"--port", sim.hostPort(), "--cashier", "20", "--password",
                                             std::to_string(config::initialAdminPassword())};
        // The order matters: registration is document 1 and the shift opening 2, so the receipt is
        // the 3 that "doc" and "copy" ask for. The 50.00 paid in is looked for in the trace as
        // well.
        const std::vector<std::vector<std::string>> day = {
            {"identity"},
            {"register", "--file", dir + "/reg.json"},
            {"shift", "open"},
            {"receipt", "--json", dir + "/sale.json"},
            {"cash", "in", "50.00"},
            {"cash"},
            {"doc", "3"},
            {"copy", "3"},
            {"shift", "times"},
            {"report", "calc"},
            {"shift", "close"},
        };
        for (const auto& step : day) {
            // A fresh copy for each step, so the login options come first and no earlier step's
            // words remain.
            std::vector<std::string> args = login;
            args.insert(args.end(), step.begin(), step.end());
            const auto run = fiscalctl(args);
            // Stops at the first failure, since later steps build on earlier ones.
            ASSERT_EQ(run.exitCode, 0) << step[0] << "\n" << run.out;
        }
        const auto run = fiscalctl({"trace", "show", dir});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        shown = run.out;
        // The host line's trace holds the log-ins' passwords: the owner's alone.
        for (const char* line : {"host", "fs", "printer"}) {
            struct stat st {};
            ASSERT_EQ(::stat((dir + "/trace/" + line + ".trace").c_str(), &st), 0) << line;
            // The mask drops the file type bits, leaving the permissions: read and write for the
            // owner, nothing for others.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << line;
        }
    }
    // Named, never shown.
    EXPECT_NE(shown.find("password=(hidden)"), std::string::npos);
    // The check above passes if a single password is hidden; this one fails if even one log-in
    // shows the value.
    EXPECT_EQ(shown.find("password=" + std::to_string(config::initialAdminPassword())), std::string::npos);
    // The day went over all three lines and through the records the gap was about.
    for (const char* wanted : {"model name=\"VEKTRIS CR-7700\"", "life phase=3", "shift cash-in sum=50.00",
                               "income cash=45.00", "operation type=1; total=45.00", "documents unsent=",
                               "fs > storage command 45", "printer > printer:"})
        EXPECT_NE(shown.find(wanted), std::string::npos) << wanted << "\n" << shown;
    // An empty trace would pass this check, which is why the expected records are searched for
    // first.
    EXPECT_EQ(undecoded(shown), "");
}

TEST(TraceDecode, TheRecordedDemoDayLeavesNoByteUnnamed) {
    testsupport::TempDir tmp;
    // copy_file does not create folders, and "trace show" is given the folder above "trace", as
    // with the simulator's directory.
    std::filesystem::create_directories(tmp.path() / "trace");
    std::filesystem::copy_file(std::string(FR_TEST_DATA_DIR) + "/demo-day.host.trace", tmp.path() / "trace/host.trace");
    const auto run = fiscalctl({"trace", "show", tmp.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // Pins one known record, so that a decode yielding nothing cannot pass.
    EXPECT_NE(run.out.find("finish settlements report, id 178158959, data: FD=5;"), std::string::npos) << run.out;
    EXPECT_EQ(undecoded(run.out), "");
}

}  // namespace
