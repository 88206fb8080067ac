#pragma once
// The register's identity record kept in the EEPROM (model, serial number,
// versions). Filled in by the model-data work; SharedState holds the current one.

struct ModelData {};
