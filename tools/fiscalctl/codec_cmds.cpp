// Offline helpers for point-of-sale developers: decode what they send to the
// register (TLV streams, taxpayer and registration numbers, marking codes)
// without a register attached.
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "codec/inn_checks.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "codec/amount.h"
#include "codec/marking_code.h"
#include "subcommand.h"

using nlohmann::json;

namespace {

// Offline checks: an input that is not valid is exit 1, input that cannot
// be read at all is a usage error.
constexpr ctl::Exit kExitInvalid = ctl::Exit::Refused;
constexpr ctl::Exit kExitBadInput = ctl::Exit::Usage;
// Longest value decode() accepts for the Vln and Money forms; an empty value or one of nine bytes
// is reported as a problem of length.
constexpr std::size_t kVlnMaxBytes = 8;

// Writes to standard error, so JSON on standard output stays parseable. The commands print their
// result first and call this last, because it does not return.
[[noreturn]] void fail(ctl::Exit code, const std::string& message) {
    std::cerr << "fiscalctl: " << message << "\n";
    ctl::exitWith(code);
}

// Joins without a separator, so a byte may even be split between arguments: "0" and "4" give "04".
std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& p : parts) all += p;
    return all;
}

// CP866 text shown on a UTF-8 terminal, control bytes escaped.
std::string printable(BytesView cp866Text) {
    std::string shown;
    for (char c : cp866Text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, pass the
        // test below 0x20 and be escaped instead of shown as letters.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", b);
            shown += esc;
        } else {
            shown += c;
        }
    }
    // Converted after the escaping: the escapes are plain ASCII, which CP866 and UTF-8 share, so
    // they come through unchanged.
    return cp866::toUtf8(shown);
}

std::string utcText(std::uint32_t seconds) {
    // Broken down as UTC, so the text does not depend on the time zone of the machine; 0 gives
    // "1970-01-01 00:00:00 UTC".
    const std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// ------------------------------------------------------------------ tlv

struct Node {
    std::uint16_t tag = 0;
    std::size_t length = 0;
    std::string form;
    std::string shown;  // decoded value, empty for an STLV
    bool quoted = false;  // a text, shown in quotes on the terminal
    // Filled only for the STLV form; a fragment left over inside the nested list is noted in this
    // node's own problem.
    std::vector<Node> children;
    std::string problem;  // why the value does not fit its form
};

// A guess for tags missing from the table: the value must parse to its end as a list, and each
// child tag must be known. Asking for known children keeps arbitrary bytes that happen to parse
// from being shown as a structure.
bool looksLikeStlv(const Tlv& t) {
    if (t.value.size() < Tlv::kHeaderSize) return false;
    bool complete = false;
    const TlvList list = parseList(t.value, &complete);
    if (!complete) return false;
    for (const Tlv& child : list)
        if (!tag::find(child.tag)) return false;
    return true;
}

// Bytes from 0x80 up pass, since CP866 has its Cyrillic letters there. An empty value passes too,
// so an unknown tag without a value is shown as an empty string.
bool isText(BytesView v) {
    for (char c : v) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && c != '\n' && c != '\t' && c != '\r') return false;
    }
    return true;
}

// Declared ahead because decode() and decodeList() call each other, one level deeper for each
// nested STLV.
std::vector<Node> decodeList(BytesView bytes, std::string& problem);

// Turns one record into a node and never gives up on a bad value: what could be read goes into
// shown and the complaint into problem, so the rest of the stream is still listed.
Node decode(const Tlv& t) {
    Node n;
    n.tag = t.tag;
    n.length = t.value.size();
    const tag::Info* info = tag::find(t.tag);
    // The table decides for known tags. Otherwise a nested list is tried first, then text, then
    // raw bytes: a single byte 0x01 is too short for a list and is a control character, so it ends
    // up as Bytes.
    tag::Form form = info ? info->form : (looksLikeStlv(t) ? tag::Form::Stlv : isText(t.value) ? tag::Form::String
                                                                                               : tag::Form::Bytes);
    n.form = std::string(tag::formName(form));
    // Cleared by the accessors that take its address, or by the length tests below; the complaint
    // is written once, after the switch.
    bool ok = true;
    switch (form) {
        case tag::Form::String:
            n.shown = printable(t.value);
            n.quoted = true;
            break;
        case tag::Form::Inn: {
            n.shown = printable(t.value);
            n.quoted = true;
            // The check runs on the trimmed text, while shown keeps the value as sent, so whatever
            // trimming removes stays visible.
            const std::string inn = trimTlvText(t.value);
            if (!checkInn(inn, true)) n.problem = "not a valid taxpayer number";
            break;
        }
        case tag::Form::Bytes: n.shown = toHex(t.value, true); break;
        case tag::Form::Byte: n.shown = std::to_string(t.asByte(&ok)); break;
        case tag::Form::Bool: {
            const std::uint8_t b = t.asByte(&ok);
            // Another value is pointed out in the text only; it sets no problem, so the stream can
            // still count as valid.
            n.shown = b == 1 ? "true" : b == 0 ? "false" : std::to_string(b) + " (neither 0 nor 1)";
            break;
        }
        case tag::Form::Uint16: n.shown = std::to_string(t.asUint16(&ok)); break;
        case tag::Form::Uint32: n.shown = std::to_string(t.asUint32(&ok)); break;
        case tag::Form::UnixTime: {
            const std::uint32_t s = t.asUnixTime(&ok);
            n.shown = std::to_string(s) + " (" + utcText(s) + ")";
            break;
        }
        case tag::Form::Vln:
            n.shown = std::to_string(t.asVln());
            // asVln() reports no error, so the length is tested here: one to eight bytes fit.
            // Money follows the same rule.
            ok = !t.value.empty() && t.value.size() <= kVlnMaxBytes;
            break;
        case tag::Form::Money:
            n.shown = formatAmount(t.asMoney());
            ok = !t.value.empty() && t.value.size() <= kVlnMaxBytes;
            break;
        case tag::Form::Fvln: n.shown = formatAmount(t.asFvln(&ok)); break;
        case tag::Form::Stlv: n.children = decodeList(t.value, n.problem); break;
    }
    if (!ok && n.problem.empty()) n.problem = "length does not fit the " + n.form + " form; raw " + toHex(t.value, true);
    return n;
}

// Takes records off the front until nothing is left or the rest does not parse. In the second case
// the records before the fragment are still returned, and problem tells where it starts, counted
// from the beginning of this list, which for an STLV is the start of its value.
std::vector<Node> decodeList(BytesView bytes, std::string& problem) {
    std::vector<Node> nodes;
    std::size_t offset = 0;
    BytesView rest = bytes;
    Tlv t;
    while (!rest.empty()) {
        if (!t.parseFront(rest)) {
            // At most 16 bytes of the fragment are shown: one of 20 bytes gives 16 and " ...".
            problem = "trailing fragment of " + std::to_string(rest.size()) + " bytes at offset " +
                      std::to_string(offset) + ": " + toHex(rest.substr(0, 16), true) +
                      (rest.size() > 16 ? " ..." : "");
            break;
        }
        // Advanced before the test for tag 0, so skipped records count too. After two records with
        // 3 and 5 value bytes the offset is 2 * kHeaderSize + 8.
        offset += Tlv::kHeaderSize + t.value.size();
        if (t.tag == 0) continue;  // the register skips these too
        nodes.push_back(decode(t));
    }
    return nodes;
}

// Searches the whole tree. A fragment at the top level belongs to no node, so runTlv() has to test
// its own problem text as well.
bool anyProblem(const std::vector<Node>& nodes) {
    for (const Node& n : nodes)
        if (!n.problem.empty() || anyProblem(n.children)) return true;
    return false;
}

void printTree(const std::vector<Node>& nodes, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const Node& n : nodes) {
        std::cout << indent << n.tag;
        const std::string_view name = tag::name(n.tag);
        if (!name.empty()) std::cout << " " << name;
        std::cout << " [" << n.length << "] " << n.form;
        // Quoted forms print even when empty, as "". An STLV has no shown text, so its line ends
        // after the form and its children follow two spaces further in.
        if (n.quoted)
            std::cout << ": \"" << n.shown << "\"";
        else if (!n.shown.empty())
            std::cout << ": " << n.shown;
        std::cout << "\n";
        if (!n.problem.empty()) std::cout << indent << "  ! " << n.problem << "\n";
        printTree(n.children, depth + 1);
    }
}

json treeJson(const std::vector<Node>& nodes) {
    json arr = json::array();
    for (const Node& n : nodes) {
        json j{{"tag", n.tag}, {"length", n.length}, {"form", n.form}};
        const std::string_view name = tag::name(n.tag);
        if (!name.empty()) j["name"] = std::string(name);
        // Has to match the spelling tag::formName() gives for Form::Stlv; otherwise the children
        // would be missing from the JSON. An STLV without records gets an empty array, not a
        // value.
        if (n.form == "STLV")
            j["children"] = treeJson(n.children);
        else
            j["value"] = n.shown;
        if (!n.problem.empty()) j["problem"] = n.problem;
        arr.push_back(std::move(j));
    }
    return arr;
}

// Input that is not hex, or holds no bytes, ends as a usage error before anything is printed.
// After that the decoded tree is printed even when it is faulty, and only then does the exit
// status tell the result.
void runTlv(const CtlOptions& opts, const std::vector<std::string>& hexParts) {
    Bytes bytes;
    if (!fromHex(joined(hexParts), bytes)) fail(kExitBadInput, "not hexadecimal bytes (odd digit count or a stray character)");
    if (bytes.empty()) fail(kExitBadInput, "no bytes given");
    std::string problem;
    const std::vector<Node> tree = decodeList(bytes, problem);
    const bool bad = !problem.empty() || anyProblem(tree) || tree.empty();
    // Reached when the stream held nothing but records with tag 0: they parse, so there is no
    // fragment to report, yet nothing is left to show.
    if (tree.empty() && problem.empty()) problem = "no record with a non-zero tag";
    if (opts.json) {
        json out{{"records", treeJson(tree)}, {"valid", !bad}};
        if (!problem.empty()) out["problem"] = problem;
        std::cout << out.dump(2) << "\n";
    } else {
        printTree(tree, 0);
    }
    // A fragment at the top level is reported ahead of values that do not fit, because fail() ends
    // the program at the first call.
    if (!problem.empty()) fail(kExitInvalid, problem);
    if (bad) fail(kExitInvalid, "some values do not fit their form (marked with !)");
}

// ------------------------------------------------------------------ inn

void runInn(const CtlOptions& opts, const std::string& text) {
    // Kept beside the normalised form so that the output can tell whether normalising changed
    // anything.
    const Bytes cp = cp866::fromUtf8(text);
    const std::string normalised = normalizeInn(cp);
    const bool valid = checkInn(normalised, false);
    std::string reason;
    std::string expected;
    // The branches run from the coarsest fault to the finest, and the first that applies gives the
    // reason. expected is assigned inside the third condition, so it stays empty for a wrong
    // length, and an empty result there means a character that is not a digit. Zero is tested
    // before the last branch, which would otherwise blame the check digits.
    if (!valid) {
        if (normalised.empty())
            reason = cp.empty() ? "empty" : "empty after normalising (cut at white space, ten zeros in a row)";
        else if (normalised.size() != 10 && normalised.size() != 12)
            reason = "has " + std::to_string(normalised.size()) + " characters, needs 10 or 12 digits";
        else if ((expected = expectedInnCheckDigits(normalised)).empty())
            reason = "contains a character that is not a digit";
        else if (normalised.find_first_not_of('0') == std::string::npos)
            reason = "is zero";
        else
            reason = "check digits should be " + expected;
    }
    // The empty kind is never shown, because both outputs use it only for a valid number.
    const char* kind = normalised.size() == 10 ? "organisation (10 digits)" : normalised.size() == 12 ? "person (12 digits)" : "";
    if (opts.json) {
        json out{{"input", text}, {"normalised", cp866::toUtf8(normalised)}, {"valid", valid}};
        if (valid) out["kind"] = kind;
        if (!valid) out["problem"] = reason;
        if (!expected.empty()) out["expectedCheckDigits"] = expected;
        std::cout << out.dump(2) << "\n";
    } else {
        if (normalised != cp) std::cout << "normalised: \"" << printable(normalised) << "\"\n";
        if (valid)
            std::cout << "valid taxpayer number, " << kind << "\n";
        else
            std::cout << "invalid taxpayer number: " << reason << "\n";
    }
    if (!valid) fail(kExitInvalid, "taxpayer number \"" + text + "\" " + reason);
}

// ------------------------------------------------------------------ regnum

void runRegnum(const CtlOptions& opts, const std::string& rn, const std::string& serial, const std::string& innText) {
    const std::string inn = normalizeInn(innText);
    const bool valid = checkRegNumber(rn, serial, inn);
    // Computed for a valid number too, as both outputs show it. A negative result means that no
    // check value could be formed.
    const long expected = expectedRegNumberCheck(rn, serial, inn);
    std::string reason;
    std::string corrected;
    if (!valid) {
        // Length and taxpayer number are tested before the negative result, so the message names
        // the input at fault. What remains is a check value that differs.
        if (rn.size() < 7 || rn.size() > 16)
            reason = "registration number has " + std::to_string(rn.size()) + " characters, needs 7 to 16";
        else if (!checkInn(inn, false))
            reason = "taxpayer number is not valid";
        else if (expected < 0)
            reason = "serial number longer than 20 characters, or the last six characters are not a number";
        else
            reason = "check value does not match";
    }
    if (expected >= 0) {
        // Pads to 16 characters, then replaces the last six with the check value. For "1234567"
        // and a check value of 42, the padded "0000000001234567" keeps its first ten characters
        // and becomes "0000000001000042".
        std::string padded = std::string(rn.size() < 16 ? 16 - rn.size() : 0, '0') + rn;
        char tail[24];  // room for any long, though the value has six digits
        std::snprintf(tail, sizeof tail, "%06ld", expected);
        corrected = padded.substr(0, 10) + tail;
    }
    if (opts.json) {
        json out{{"regNumber", rn}, {"serialNumber", serial}, {"inn", inn}, {"valid", valid}};
        if (expected >= 0) {
            out["expectedCheck"] = expected;
            out["expectedRegNumber"] = corrected;
        }
        // Only a number that passed the check gets a storage form, so JSON readers must expect the
        // key to be absent.
        if (valid) out["storageForm"] = regNumberForStorage(rn, serial, inn);
        if (!valid) out["problem"] = reason;
        std::cout << out.dump(2) << "\n";
    } else {
        std::cout << (valid ? "valid" : "invalid") << " registration number";
        if (!valid) std::cout << ": " << reason;
        std::cout << "\n";
        if (expected >= 0)
            std::cout << "expected check value " << expected << " (number " << corrected << ")\n";
    }
    if (!valid) fail(kExitInvalid, "registration number " + rn + ": " + reason);
}

// ------------------------------------------------------------------ mark

// A GS separator typed on a command line: "\x1d" (any case), "<GS>" or "\u001d".
std::string unescapeGs(const std::string& in) {
    // Scans once from left to right: "01<GS>91" gives "01", the byte 0x1d and "91". Text that
    // matches none of the three spellings is copied byte by byte.
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        auto at = [&](std::string_view s) {
            // i is below in.size() here, so the subtraction cannot wrap, and a spelling cut off at
            // the end is left as ordinary text.
            if (in.size() - i < s.size()) return false;
            // Only the input is lowered, so the spellings passed in must be written in lower case.
            for (std::size_t k = 0; k < s.size(); ++k)
                if (std::tolower(static_cast<unsigned char>(in[i + k])) != s[k]) return false;
            return true;
        };
        if (at("\\x1d")) {
            out += '\x1d';
            i += 4;
        } else if (at("\\u001d")) {
            out += '\x1d';
            i += 6;
        } else if (at("<gs>")) {
            out += '\x1d';
            i += 4;
        } else {
            out += in[i++];
        }
    }
    return out;
}

void runMark(const CtlOptions& opts, const std::string& text) {
    // The separators are put in first, so that registerText() and the parser get real GS bytes,
    // not their typed spelling.
    const Bytes code = ctl::registerText(unescapeGs(text), "marking code");
    const ParsedCode p = parseMarkingCode(code);
    const std::uint16_t kind = p.productCode.kind;
    const std::string name = cp866::toUtf8(productCodeKindName(kind));
    const bool empty = p.rawText.empty();
    // An empty code never counts as recognised, whatever its kind; it gets a message of its own at
    // the end.
    const bool recognised = !empty && kind != tag::kCodeUnknown;
    if (opts.json) {
        json out{{"kind", kind},
                 {"name", name},
                 {"codeText", printable(p.productCode.codeText)},
                 {"rawText", printable(p.rawText)},
                 {"recognised", recognised}};
        // Parts the code does not have are left out, not written as empty strings.
        if (!p.keyId.empty()) out["keyId"] = printable(p.keyId);
        if (!p.signature.empty()) out["signature"] = printable(p.signature);
        if (!p.cryptoTail.empty()) out["cryptoTail"] = printable(p.cryptoTail);
        out["productCodeTlv"] = toHex(p.productCode.toStlv().serialize());
        std::cout << out.dump(2) << "\n";
    } else {
        std::cout << "kind       " << kind << " " << name << "\n";
        std::cout << "codeText   " << printable(p.productCode.codeText) << "\n";
        std::cout << "rawText    " << printable(p.rawText) << "\n";
        if (!p.keyId.empty()) std::cout << "AI 91      " << printable(p.keyId) << "\n";
        if (!p.signature.empty()) std::cout << "AI 92      " << printable(p.signature) << "\n";
        if (!p.cryptoTail.empty()) std::cout << "AI 93      " << printable(p.cryptoTail) << "\n";
        std::cout << "1163 TLV   " << toHex(p.productCode.toStlv().serialize(), true) << "\n";
    }
    if (empty) fail(kExitInvalid, "empty marking code");
    if (!recognised)
        fail(kExitInvalid, "code of no known form: the register sends it as kind 1300 with its first 32 characters");
}

// ------------------------------------------------------------------ registration

struct CodecArgs {
    std::vector<std::string> hex;
    // Shared by the inn and mark commands, which each take a single text.
    std::string text;
    std::string rn, serial, inn;
};

void setupCodecCommands(CLI::App& app, CtlOptions& opts) {
    // The options write into this object during parsing, long after this function has returned.
    // The callbacks each hold a share of it, which keeps it alive; opts is captured by reference
    // and must outlive the parsing by itself.
    auto args = std::make_shared<CodecArgs>();

    auto* tlv = app.add_subcommand("tlv", "Decode a TLV stream given in hex (offline)");
    tlv->add_option("hex", args->hex, "the bytes in hex; spaces allowed, several arguments are joined")->required();
    // Runs once parsing has filled the arguments, so the command does its work, and may end the
    // program, from inside the parser.
    tlv->callback([&opts, args] { runTlv(opts, args->hex); });

    auto* inn = app.add_subcommand("inn", "Check a taxpayer number (offline)");
    inn->add_option("text", args->text, "the taxpayer number")->required();
    inn->callback([&opts, args] { runInn(opts, args->text); });

    auto* regnum = app.add_subcommand("regnum", "Check a registration number against serial number and INN (offline)");
    regnum->add_option("rn", args->rn, "registration number")->required();
    regnum->add_option("serial", args->serial, "factory serial number of the register")->required();
    regnum->add_option("inn", args->inn, "user taxpayer number")->required();
    regnum->callback([&opts, args] { runRegnum(opts, args->rn, args->serial, args->inn); });

    auto* mark = app.add_subcommand("mark", "Recognise a marking code (offline; GS as \\x1d or <GS>)");
    mark->add_option("code", args->text, "the marking code")->required();
    mark->callback([&opts, args] { runMark(opts, args->text); });
}

}  // namespace

// The function above has internal linkage, so the four commands reach the program only through
// this line.
FISCALCTL_SUBCOMMAND(setupCodecCommands);
