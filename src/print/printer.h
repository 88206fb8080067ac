#pragma once
// ESC/POS receipt printer driver. Filled in by the printing work.

class Printer {
public:
    Printer() = default;
};
