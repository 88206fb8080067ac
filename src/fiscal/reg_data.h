#pragma once
// Registration data of the register as read from the fiscal storage. Filled
// in by the registration-data work; SharedState holds the current one.

struct RegData {};
