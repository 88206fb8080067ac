// fiscalctl trace show DIR: the trace of a virtual register (fiscal-sim
// --trace) decoded, all lines merged by time: host frames (command and its
// name, id, result code with its meaning and the command it answers), storage
// frames (command or answer code with the command's name), the data of both
// field by field from the layout table (hostclient/data_layouts.h), printer
// bytes as text and control bytes, and the bench's notes (faults, refusals).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/cp866.h"
#include "base/crc.h"
#include "base/result_codes.h"
#include "fs/fs_msg.h"
#include "codec/tlv_tags.h"
#include "hostclient/command_names.h"
#include "hostclient/data_layouts.h"
#include "subcommand.h"

namespace {

namespace layout = hostclient::layout;

// A frame is this start byte, a two-byte payload length, the payload and a two-byte checksum.
// kHead covers the start byte and the length, kCrc the checksum.
constexpr char kStart = 0x04;
constexpr char kEnq = 0x05;
constexpr std::size_t kHead = 3;
constexpr std::size_t kCrc = 2;

// One output line. Events of all traces share a vector and are ordered by `time` at the end.
struct Event {
    double time = 0;
    std::string line;  // host, fs, printer
    std::string text;
};

std::string hex(BytesView b) { return toHex(b, true); }

// The data by the layout table; ", data" with the fields, or nothing.
std::string dataText(layout::Line line, layout::Dir dir, std::optional<std::uint16_t> command, BytesView data) {
    const std::string d = layout::describe(line, dir, command, data);
    return d.empty() ? "" : ", data: " + d;
}

// What a line's earlier frames tell about its later ones: which command a
// host answer (by its id) or a storage answer (the last command) belongs to.
struct LineState {
    // A request whose id was used before replaces the earlier entry, so an answer is matched to
    // the latest request with its id.
    std::map<std::uint32_t, std::uint16_t> hostCommandOfId;
    // Storage frames carry no id, so an answer is taken to belong to the command seen last; empty
    // until the first command.
    std::optional<std::uint8_t> storageCommand;
};

std::string codeText(std::uint16_t code) {
    char c[16];
    std::snprintf(c, sizeof c, "0x%X", code);
    return c;
}

// Expects one whole frame of at least kHead + kCrc bytes; readLine cuts it to that size, and a
// shorter one would make the subtractions below wrap. Requests leave their command in `state` and
// answers look it up, so frames must be passed in the order of the trace.
std::string frameText(const std::string& line, char dir, BytesView frame, LineState& state) {
    const BytesView payload = frame.substr(kHead, frame.size() - kHead - kCrc);
    // The checksum covers the length and the payload, but neither the start byte nor itself: in a
    // frame of 11 bytes that is the 8 bytes from index 1.
    const bool crcOk = le::get16(frame, frame.size() - kCrc) == crc::crc16(frame.substr(1, frame.size() - 1 - kCrc));
    std::ostringstream o;
    if (line == "host") {
        if (dir == '>') {
            if (payload.size() < 2) o << "request too short " << hex(payload);
            else {
                const std::uint16_t code = le::get16(payload, 0);
                o << "request " << codeText(code) << " (" << code << ") " << hostclient::commandName(code) << ",";
                // A host payload is two bytes of code, four of id, then the data from offset 6.
                // With 2 to 5 bytes there is no complete id, so nothing is remembered for a later
                // answer.
                if (payload.size() >= 6) {
                    state.hostCommandOfId[le::get32(payload, 2)] = code;
                    o << " id " << le::get32(payload, 2) << dataText(layout::Line::Host, layout::Dir::Request, code, payload.substr(6));
                } else
                    o << " without id" << dataText(layout::Line::Host, layout::Dir::Request, code, payload.substr(2));
            }
        } else if (payload.size() >= 2) {
            const auto code = static_cast<rc::Code>(le::get16(payload, 0));
            o << "answer " << code << " (" << rc::describe(code) << ")";
            if (payload.size() >= 6) {
                const std::uint32_t id = le::get32(payload, 2);
                std::optional<std::uint16_t> command;
                if (const auto it = state.hostCommandOfId.find(id); it != state.hostCommandOfId.end()) {
                    o << " to " << codeText(it->second) << " " << hostclient::commandName(it->second) << ",";
                    // A refusal's data (if any) follows no command's layout.
                    if (code == rc::Ok) command = it->second;
                }
                o << " id " << id << dataText(layout::Line::Host, layout::Dir::Answer, command, payload.substr(6));
            } else {
                o << ", code only";
            }
        } else {
            o << "answer too short " << hex(payload);
        }
    } else {
        // An empty payload is treated as code 0, which keeps the index from reaching past the end.
        const auto first = static_cast<std::uint8_t>(payload.empty() ? 0 : payload[0]);
        char code[8];
        std::snprintf(code, sizeof code, "%02X", first);
        if (dir == '>') {
            state.storageCommand = first;
            o << "storage command " << code << " " << hostclient::storageCommandName(first);
        } else {
            o << "storage answer code " << code;
            // Storage codes share the table of the register's result codes, moved up by
            // FsAnswerBase, so the base is added before the lookup.
            if (first != 0) o << " (" << rc::describe(static_cast<rc::Code>(rc::FsAnswerBase + first)) << ")";
            if (state.storageCommand) {
                char c[8];
                std::snprintf(c, sizeof c, "%02X", *state.storageCommand);
                o << " to " << c << " " << hostclient::storageCommandName(*state.storageCommand);
            }
        }
        std::optional<std::uint16_t> command;
        // A request is described by its own command; an answer gets a layout only if it is a
        // success and a command came before it. Otherwise `command` stays empty, as for refusals
        // on the host line.
        if (dir == '>') command = first;
        else if (first == fs::ans::Ok && state.storageCommand) command = *state.storageCommand;
        o << dataText(layout::Line::Storage, dir == '>' ? layout::Dir::Request : layout::Dir::Answer, command,
                      payload.empty() ? payload : payload.substr(1));
    }
    // A frame with a wrong checksum is still decoded in full and just marked, as its content may
    // help to find the fault.
    if (!crcOk) o << " [CRC WRONG]";
    return o.str();
}

// Printer bytes: text runs as text, every other byte in hex.
std::string printerText(char dir, BytesView b) {
    if (dir == '<') return "printer status " + hex(b);
    std::string out = "printer:";
    std::string run;
    // Closes the current run of text as a quoted piece and does nothing when there is none, so
    // consecutive control bytes leave no empty quotes.
    auto flush = [&] {
        if (!run.empty()) out += " \"" + cp866::toUtf8(run) + "\"";
        run.clear();
    };
    // Unsigned matters: CP866 letters lie above 0x7F and would be negative as signed char, failing
    // the test against 0x20. "AB" followed by a line feed comes out as "AB" in quotes, then 0a.
    for (unsigned char c : b) {
        if (c >= 0x20 && c != 0x7F) {
            run += static_cast<char>(c);
        } else {
            flush();
            char h[4];
            std::snprintf(h, sizeof h, " %02x", c);
            out += h;
        }
    }
    flush();
    return out;
}

// Reads one line's trace and turns its bytes into events, each frame whole.
void readLine(const std::filesystem::path& file, const std::string& line, std::vector<Event>& events) {
    std::ifstream in(file);
    // Bytes are gathered separately for each direction, because a frame may be spread over several
    // trace lines with the other direction in between.
    std::map<char, Bytes> pending;
    LineState state;
    for (std::string l; std::getline(in, l);) {
        if (l.empty()) continue;
        // A line that starts with # is a note of its own: a time, then free text.
        if (l[0] == '#') {
            std::istringstream ls(l.substr(1));
            Event e;
            ls >> e.time;
            std::getline(ls, e.text);
            e.line = line;
            e.text = "#" + e.text;
            events.push_back(e);
            continue;
        }
        std::istringstream ls(l);
        Event e;
        std::string dirWord, hexWord;
        ls >> e.time >> dirWord >> hexWord;
        e.line = line;
        std::string note;
        if (const auto hash = l.find(" # "); hash != std::string::npos) note = l.substr(hash + 3);
        Bytes bytes;
        // When a line has a note but no bytes, the third word is the "#" itself and stands for an
        // empty byte string. A line that cannot be read is shown as it is and does not stop the
        // rest.
        if (dirWord.size() != 1 || !fromHex(hexWord == "#" ? "" : hexWord, bytes)) {
            e.text = "unreadable trace line: " + l;
            events.push_back(e);
            continue;
        }
        const char dir = dirWord[0];
        // Printer bytes have no frames, so each trace line becomes one event at once.
        if (line == "printer") {
            e.text = std::string(1, dir) + " " + printerText(dir, bytes) + (note.empty() ? "" : "  # " + note);
            events.push_back(e);
            continue;
        }
        Bytes& buf = pending[dir];
        buf += bytes;
        while (!buf.empty()) {
            if (buf[0] != kStart) {
                // Skips to the next start byte. If there is none, npos makes substr take the whole
                // buffer, and the erase below empties it, so the loop always advances.
                const auto next = buf.find(kStart);
                const Bytes stray = buf.substr(0, next);
                Event s = e;
                s.text = std::string(1, dir) + (stray == Bytes(1, kEnq) ? " ENQ" : " bytes outside a frame " + hex(stray));
                events.push_back(s);
                buf.erase(0, next == Bytes::npos ? buf.size() : next);
                continue;
            }
            // The length cannot be read before the three head bytes are there; the rest waits in
            // `pending` for a later line.
            if (buf.size() < kHead) break;
            // A length of 6 gives 3 + 6 + 2 = 11 bytes.
            const std::size_t size = kHead + le::get16(buf, 1) + kCrc;
            if (buf.size() < size) break;
            // The frame gets the time of the trace line that completed it, not of the one where it
            // began.
            Event f = e;
            f.text = std::string(1, dir) + " " + frameText(line, dir, BytesView(buf).substr(0, size), state);
            events.push_back(f);
            buf.erase(0, size);
        }
        if (!note.empty()) {
            Event n = e;
            n.text = "# " + note;
            events.push_back(n);
        }
    }
    // Whatever is left at the end of the file never became a whole frame. It takes the time of the
    // latest event gathered, so the stable sort does not move it ahead of that event.
    for (const auto& [dir, buf] : pending) {
        if (buf.empty()) continue;
        Event e;
        e.time = events.empty() ? 0 : events.back().time;
        e.line = line;
        e.text = std::string(1, dir) + " unfinished frame " + hex(buf);
        events.push_back(e);
    }
}

void setupTrace(CLI::App& app, CtlOptions&) {
    auto* top = app.add_subcommand("trace", "The trace of a virtual register (fiscal-sim --trace)");
    top->require_subcommand(1);
    auto* show = top->add_subcommand("show", "Print DIR/trace/*.trace decoded, merged by time");
    // Static because the callback captures nothing and runs after this function has returned, when
    // a plain local would be gone.
    static std::string dir;
    show->add_option("dir", dir, "the virtual register's folder")->required();
    show->callback([] {
        std::vector<Event> events;
        const auto folder = std::filesystem::path(dir) / "trace";
        bool any = false;
        for (const char* line : {"host", "fs", "printer"}) {
            const auto file = folder / (std::string(line) + ".trace");
            // A missing file is passed over, so a trace with just some of the three lines can
            // still be shown.
            if (!std::filesystem::exists(file)) continue;
            any = true;
            readLine(file, line, events);
        }
        if (!any) {
            std::fprintf(stderr, "trace: no trace in %s (start fiscal-sim with --trace)\n", folder.c_str());
            ctl::exitWith(ctl::Exit::Refused);
        }
        // Must be stable: events of equal time keep the order of their file, and between files the
        // order host, fs, printer.
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
        for (const auto& e : events) {
            char t[32];
            std::snprintf(t, sizeof t, "%.6f", e.time);
            std::cout << t << " " << e.line << " " << e.text << "\n";
        }
    });
}

FISCALCTL_SUBCOMMAND(setupTrace);

}  // namespace
