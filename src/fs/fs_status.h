#pragma once
// The fiscal storage's full status and its sub-records. Filled in by the
// storage-records work; SharedState holds the current one.

struct FsFullStatus {};
