#pragma once
// The register's cash-drawer record kept in the EEPROM next to the identity.
// Filled in by the cash-status work; SharedState holds the current one.

struct CashStatusData {};
