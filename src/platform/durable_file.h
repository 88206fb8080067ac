#pragma once
// Durable writes of the register's own small files (/nv/ files, the virtual
// clock). A replaced file goes through a temporary file in the same folder:
// write, sync, rename over the old one, sync the folder. A crash or a failing
// step leaves the old contents or the new ones, never a mix, and a failing
// step is reported so the caller can answer an error and keep its old value.
//
// Files whose place and form the board fixes (the EEPROM) cannot be replaced;
// they are written in place with every step checked (writeInPlace).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::durable {

// The steps a write goes through, for the fault hook.
enum class Step { Open, Write, Sync, Close, Rename, DirSync };

// Who may read a replaced file: everyone, or its owner only (files holding
// passwords or keys). The mode is set on every replacement, whatever the
// temporary file or the old file had.
enum class Access { Everyone, OwnerOnly };

// Replaces `path` with `content` as described above. False when any step
// failed; the old file is then untouched (unless only the final folder sync
// failed, after the rename: the new contents are in place but may not
// survive a power cut, and the write is still reported as failed).
bool replaceFile(const std::string& path, std::string_view content, Access access = Access::Everyone);

// Writes `content` at `offset` of the existing file `path` (never creating
// it) and syncs it; false when the open, any write, the sync or the close
// failed. Device files that cannot be synced (EINVAL, EROFS) count as synced.
bool writeInPlace(const std::string& path, std::size_t offset, std::string_view content);

// Test seam: called before every step with the step and the file's path; a
// true answer makes that step fail as an I/O error would. Empty: no faults.
using FaultHook = std::function<bool(Step, const std::string& path)>;
void setFaultHook(FaultHook hook);

}  // namespace platform::durable
