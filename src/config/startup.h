#pragma once
// What the configuration needs at the start of the register, before the
// identity: the cashier file (created with its default records when missing),
// the stored paper width as the print layout's default, and the register
// setting as the source of the amount rounding mode.

namespace config {

void prepareAtStart();

}  // namespace config
