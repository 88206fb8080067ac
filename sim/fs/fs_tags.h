#pragma once
// The FFD requisites the virtual storage writes, reads or checks: the
// storage's own table, apart from the register's, so that a wrong number on
// one side shows as a refusal on the other rather than passing unseen.

#include <cstdint>

namespace fssim::tag {
constexpr std::uint16_t kAutomatic = 1001, kAutonomous = 1002, kDateTime = 1012, kKktSerial = 1013, kOfdInn = 1017, kUserInn = 1018;
constexpr std::uint16_t kTotal = 1020, kCash = 1031, kRegNumber = 1037, kShiftNumber = 1038, kDocNumber = 1040;
constexpr std::uint16_t kFsNumber = 1041, kReceiptNumber = 1042, kWarnLow3 = 1050, kWarnLow30 = 1051;
constexpr std::uint16_t kWarnMemory = 1052, kWarnOfdTimeout = 1053, kOperation = 1054, kEncryption = 1056;
constexpr std::uint16_t kItem = 1059, kTaxSystems = 1062, kFiscalSign = 1077, kElectronic = 1081;
constexpr std::uint16_t kUnsentCount = 1097, kUnsentTime = 1098, kVat20 = 1102, kVat10 = 1103, kTurnover0 = 1104;
constexpr std::uint16_t kTurnoverNoVat = 1105, kVat20of120 = 1106, kVat10of110 = 1107, kShiftDocs = 1111;
constexpr std::uint16_t kFirstUnsent = 1116, kShiftReceipts = 1118, kIncome = 1129, kIncomeReturn = 1130;
constexpr std::uint16_t kExpense = 1131, kExpenseReturn = 1132, kCorrections = 1133, kReceiptsCount = 1134;
constexpr std::uint16_t kOpCount = 1135, kOpCash = 1136, kOpElectronic = 1138, kOpVat20 = 1139, kOpVat10 = 1140;
constexpr std::uint16_t kOpVat20of120 = 1141, kOpVat10of110 = 1142, kOpTurnover0 = 1143, kCorrCount = 1144;
constexpr std::uint16_t kCorrIncome = 1145, kCorrExpense = 1146, kFsTotals = 1157, kCorrSelf = 1173;
constexpr std::uint16_t kCorrBasis = 1174, kOpTurnoverNoVat = 1183, kKktFfd = 1189, kFsFfd = 1190;
constexpr std::uint16_t kShiftTotals = 1194, kOpTotal = 1201, kChangeReasons = 1205, kFfd = 1209;
constexpr std::uint16_t kKeyResource = 1213, kPrepayment = 1215, kCredit = 1216, kOther = 1217;
constexpr std::uint16_t kOpPrepayment = 1218, kOpCredit = 1219, kOpOther = 1220, kCorrIncomeReturn = 1232;
constexpr std::uint16_t kCorrExpenseReturn = 1233, kUsageFlags = 1290, kMarkingCode = 2007;
// Receipt lines and their values, as the receipt check reads them.
constexpr std::uint16_t kQuantity = 1023, kItemName = 1030, kItemSum = 1043, kTaxSystem = 1055, kPrice = 1079;
constexpr std::uint16_t kCorrOrder = 1179;
constexpr std::uint16_t kVatRateSums = 1115, kVatRateSum = 1119, kVatAmount = 1120;
constexpr std::uint16_t kVatRate = 1199, kItemVat = 1200, kPaymentObject = 1212, kPaymentMethod = 1214;
}  // namespace fssim::tag
