#pragma once
// Fiscal storage driver: one operation per storage command. Filled in by the
// storage-link work.

class FsDriver {
public:
    FsDriver() = default;
};
