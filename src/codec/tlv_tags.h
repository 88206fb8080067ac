#pragma once
// FFD requisite numbers this register reads or writes, by name, so that no
// code carries a bare tag number, with their display names and value forms
// for tools.

#include <cstdint>
#include <span>
#include <string_view>

namespace tag {

inline constexpr std::uint16_t kDocumentName = 1000;  // document name
inline constexpr std::uint16_t kAutomaticMode = 1001;  // automatic mode
inline constexpr std::uint16_t kAutonomousMode = 1002;  // autonomous mode
inline constexpr std::uint16_t kTransferOperatorAddress = 1005;  // transfer operator address
inline constexpr std::uint16_t kCustomerContact = 1008;  // customer phone or e-mail
inline constexpr std::uint16_t kSettlementAddress = 1009;  // settlement address
inline constexpr std::uint16_t kDateTime = 1012;  // date and time
inline constexpr std::uint16_t kSerialNumber = 1013;  // register serial number
inline constexpr std::uint16_t kTransferOperatorInn = 1016;  // transfer operator INN
inline constexpr std::uint16_t kOfdInn = 1017;  // OFD INN
inline constexpr std::uint16_t kUserInn = 1018;  // user INN
inline constexpr std::uint16_t kTotal = 1020;  // receipt total
inline constexpr std::uint16_t kCashierName = 1021;  // cashier
inline constexpr std::uint16_t kQuantity = 1023;  // quantity
inline constexpr std::uint16_t kTransferOperatorName = 1026;  // transfer operator name
inline constexpr std::uint16_t kItemName = 1030;  // item name
inline constexpr std::uint16_t kCashSum = 1031;  // cash sum
inline constexpr std::uint16_t kAutomatNumber = 1036;  // automat number
inline constexpr std::uint16_t kRegNumber = 1037;  // registration number
inline constexpr std::uint16_t kShiftNumber = 1038;  // shift number
inline constexpr std::uint16_t kDocNumber = 1040;  // document number
inline constexpr std::uint16_t kFsNumber = 1041;  // fiscal storage number
inline constexpr std::uint16_t kReceiptNumber = 1042;  // receipt number in shift
inline constexpr std::uint16_t kItemSum = 1043;  // item total
inline constexpr std::uint16_t kAgentOperation = 1044;  // payment agent operation
inline constexpr std::uint16_t kOfdName = 1046;  // OFD name
inline constexpr std::uint16_t kUserName = 1048;  // user name
inline constexpr std::uint16_t kFsExhausted = 1050;  // storage exhausted
inline constexpr std::uint16_t kFsReplaceSoon = 1051;  // storage to be replaced soon
inline constexpr std::uint16_t kFsMemoryFull = 1052;  // storage memory full
inline constexpr std::uint16_t kOfdTimeout = 1053;  // OFD answer time-out exceeded
inline constexpr std::uint16_t kOperationType = 1054;  // calculation sign
inline constexpr std::uint16_t kTaxSystem = 1055;  // tax system used
inline constexpr std::uint16_t kEncryption = 1056;  // encryption
inline constexpr std::uint16_t kAgentSigns = 1057;  // agent signs
inline constexpr std::uint16_t kItem = 1059;  // item
inline constexpr std::uint16_t kTaxAuthoritySite = 1060;  // tax service site
inline constexpr std::uint16_t kTaxSystems = 1062;  // tax systems
inline constexpr std::uint16_t kAgentPhone = 1073;  // payment agent phone
inline constexpr std::uint16_t kOperatorPhone = 1074;  // payment operator phone
inline constexpr std::uint16_t kTransferOperatorPhone = 1075;  // transfer operator phone
inline constexpr std::uint16_t kFiscalSign = 1077;  // fiscal sign of document
inline constexpr std::uint16_t kPrice = 1079;  // unit price
inline constexpr std::uint16_t kElectronicSum = 1081;  // electronic payment sum
inline constexpr std::uint16_t kExtraUserRequisite = 1084;  // additional user requisite
inline constexpr std::uint16_t kExtraRequisiteName = 1085;  // name of additional requisite
inline constexpr std::uint16_t kExtraRequisiteValue = 1086;  // value of additional requisite
inline constexpr std::uint16_t kUnsentDocCount = 1097;  // documents not transmitted
inline constexpr std::uint16_t kFirstUnsentDocTime = 1098;  // first untransmitted document date
inline constexpr std::uint16_t kVat20Sum = 1102;  // VAT sum 20%
inline constexpr std::uint16_t kVat10Sum = 1103;  // VAT sum 10%
inline constexpr std::uint16_t kVat0Sum = 1104;  // turnover at VAT 0%
inline constexpr std::uint16_t kNoVatSum = 1105;  // turnover without VAT
inline constexpr std::uint16_t kVat20of120Sum = 1106;  // VAT sum 20/120
inline constexpr std::uint16_t kVat10of110Sum = 1107;  // VAT sum 10/110
inline constexpr std::uint16_t kShiftDocCount = 1111;  // fiscal documents in shift
inline constexpr std::uint16_t kVatRateSums = 1115;  // VAT rates of the receipt (one 1119 each)
inline constexpr std::uint16_t kFirstUnsentDocNumber = 1116;  // first untransmitted document number
inline constexpr std::uint16_t kSenderEmail = 1117;  // sender e-mail
inline constexpr std::uint16_t kShiftReceiptCount = 1118;  // receipts in shift
inline constexpr std::uint16_t kVatRateSum = 1119;  // one VAT rate of the receipt
inline constexpr std::uint16_t kVatAmount = 1120;  // VAT sum of a rate
inline constexpr std::uint16_t kIncomeCounters = 1129;  // income counters
inline constexpr std::uint16_t kIncomeReturnCounters = 1130;  // income return counters
inline constexpr std::uint16_t kExpenseCounters = 1131;  // expense counters
inline constexpr std::uint16_t kExpenseReturnCounters = 1132;  // expense return counters
inline constexpr std::uint16_t kCorrectionCounters = 1133;  // correction receipt counters
inline constexpr std::uint16_t kReceiptCount = 1134;  // number of receipts
inline constexpr std::uint16_t kOperationReceiptCount = 1135;  // receipts of the calculation sign
inline constexpr std::uint16_t kCashTotal = 1136;  // cash total
inline constexpr std::uint16_t kElectronicTotal = 1138;  // electronic payments total
inline constexpr std::uint16_t kVat20Total = 1139;  // VAT 20% total
inline constexpr std::uint16_t kVat10Total = 1140;  // VAT 10% total
inline constexpr std::uint16_t kVat20of120Total = 1141;  // VAT 20/120 total
inline constexpr std::uint16_t kVat10of110Total = 1142;  // VAT 10/110 total
inline constexpr std::uint16_t kVat0Total = 1143;  // VAT 0% turnover total
inline constexpr std::uint16_t kCorrectionReceiptCount = 1144;  // number of correction receipts
inline constexpr std::uint16_t kIncomeCorrections = 1145;  // income corrections
inline constexpr std::uint16_t kExpenseCorrections = 1146;  // expense corrections
inline constexpr std::uint16_t kFsCounters = 1157;  // storage counters
inline constexpr std::uint16_t kUnsentCounters = 1158;  // counters of untransmitted documents
inline constexpr std::uint16_t kProductCodeLegacy = 1162;  // product code (1.05)
inline constexpr std::uint16_t kProductCode = 1163;  // product code
inline constexpr std::uint16_t kSupplierPhone = 1171;  // supplier phone
inline constexpr std::uint16_t kCorrectionType = 1173;  // correction type
inline constexpr std::uint16_t kCorrectionBasis = 1174;  // correction basis
inline constexpr std::uint16_t kCorrectionDate = 1178;  // date of corrected settlement
inline constexpr std::uint16_t kCorrectionOrder = 1179;  // tax authority order number
inline constexpr std::uint16_t kNoVatTotal = 1183;  // turnover without VAT total
inline constexpr std::uint16_t kSettlementPlace = 1187;  // settlement place
inline constexpr std::uint16_t kKktVersion = 1188;  // register version
inline constexpr std::uint16_t kKktFormatVersion = 1189;  // register format version
inline constexpr std::uint16_t kFsFormatVersion = 1190;  // storage format version
inline constexpr std::uint16_t kItemAttribute = 1191;  // additional item requisite
inline constexpr std::uint16_t kExtraReceiptRequisite = 1192;  // additional receipt requisite
inline constexpr std::uint16_t kShiftCounters = 1194;  // shift counters
inline constexpr std::uint16_t kMeasureUnitText = 1197;  // measure unit (1.05)
inline constexpr std::uint16_t kUnitVat = 1198;  // VAT per unit
inline constexpr std::uint16_t kVatRate = 1199;  // VAT rate
inline constexpr std::uint16_t kItemVat = 1200;  // VAT sum of item
inline constexpr std::uint16_t kTotalSum = 1201;  // total of all receipts
inline constexpr std::uint16_t kCashierInn = 1203;  // cashier INN
inline constexpr std::uint16_t kChangeReasons = 1205;  // reasons for changed registration
inline constexpr std::uint16_t kOfdNotice = 1206;  // OFD notice
inline constexpr std::uint16_t kExciseGoods = 1207;  // sale of excise goods
inline constexpr std::uint16_t kFormatVersion = 1209;  // fiscal data format version
inline constexpr std::uint16_t kPaymentObject = 1212;  // calculation subject
inline constexpr std::uint16_t kKeyResource = 1213;  // key resource (days)
inline constexpr std::uint16_t kPaymentMethod = 1214;  // calculation method
inline constexpr std::uint16_t kPrepaymentSum = 1215;  // prepayment sum
inline constexpr std::uint16_t kCreditSum = 1216;  // credit sum
inline constexpr std::uint16_t kCounterOfferSum = 1217;  // counter-offer sum
inline constexpr std::uint16_t kPrepaymentTotal = 1218;  // prepayment total
inline constexpr std::uint16_t kCreditTotal = 1219;  // credit total
inline constexpr std::uint16_t kCounterOfferTotal = 1220;  // counter-offer total
inline constexpr std::uint16_t kAgentSign = 1222;  // agent sign of item
inline constexpr std::uint16_t kAgentData = 1223;  // agent data
inline constexpr std::uint16_t kSupplierData = 1224;  // supplier data
inline constexpr std::uint16_t kSupplierName = 1225;  // supplier name
inline constexpr std::uint16_t kSupplierInn = 1226;  // supplier INN
inline constexpr std::uint16_t kCustomerName = 1227;  // customer
inline constexpr std::uint16_t kCustomerInn = 1228;  // customer INN
inline constexpr std::uint16_t kExcise = 1229;  // excise
inline constexpr std::uint16_t kCountryCode = 1230;  // country of origin code
inline constexpr std::uint16_t kDeclaration = 1231;  // customs declaration number
inline constexpr std::uint16_t kBirthDate = 1243;  // customer birth date
inline constexpr std::uint16_t kCitizenship = 1244;  // citizenship
inline constexpr std::uint16_t kIdentityDocCode = 1245;  // identity document code
inline constexpr std::uint16_t kIdentityDocData = 1246;  // identity document data
inline constexpr std::uint16_t kCustomerAddress = 1254;  // customer address
inline constexpr std::uint16_t kCustomerInfo = 1256;  // customer information
inline constexpr std::uint16_t kIndustryAttribute = 1260;  // industry item requisite
inline constexpr std::uint16_t kIndustryReceiptAttribute = 1261;  // industry receipt requisite
inline constexpr std::uint16_t kAuthorityId = 1262;  // federal authority id
inline constexpr std::uint16_t kAuthorityDocDate = 1263;  // authority document date
inline constexpr std::uint16_t kAuthorityDocNumber = 1264;  // authority document number
inline constexpr std::uint16_t kIndustryAttributeValue = 1265;  // industry requisite value
inline constexpr std::uint16_t kOperationalRequisite = 1270;  // operational requisite
inline constexpr std::uint16_t kOperationId = 1271;  // operation id
inline constexpr std::uint16_t kOperationData = 1272;  // operation data
inline constexpr std::uint16_t kOperationDateTime = 1273;  // operation date and time
inline constexpr std::uint16_t kExtraRegRequisite = 1274;  // additional registration requisite
inline constexpr std::uint16_t kExtraRegData = 1275;  // additional registration data
inline constexpr std::uint16_t kExtraShiftOpenRequisite = 1276;  // additional shift-open requisite
inline constexpr std::uint16_t kExtraShiftOpenData = 1277;  // additional shift-open data
inline constexpr std::uint16_t kExtraShiftCloseRequisite = 1278;  // additional shift-close requisite
inline constexpr std::uint16_t kExtraShiftCloseData = 1279;  // additional shift-close data
inline constexpr std::uint16_t kExtraReportRequisite = 1280;  // additional calculation report requisite
inline constexpr std::uint16_t kExtraReportData = 1281;  // additional calculation report data
inline constexpr std::uint16_t kExtraCloseRequisite = 1282;  // additional storage-close requisite
inline constexpr std::uint16_t kExtraCloseData = 1283;  // additional storage-close data
inline constexpr std::uint16_t kUsageFlags = 1290;  // conditions of use
inline constexpr std::uint16_t kFraction = 1291;  // fractional quantity
inline constexpr std::uint16_t kFractionText = 1292;  // fractional part
inline constexpr std::uint16_t kNumerator = 1293;  // numerator
inline constexpr std::uint16_t kDenominator = 1294;  // denominator
inline constexpr std::uint16_t kCodeUnknown = 1300;  // product code (unrecognised)
inline constexpr std::uint16_t kCodeEan8 = 1301;  // EAN-8 code
inline constexpr std::uint16_t kCodeEan13 = 1302;  // EAN-13 code
inline constexpr std::uint16_t kCodeItf14 = 1303;  // ITF-14 code
inline constexpr std::uint16_t kCodeGs10 = 1304;  // GS1.0 code
inline constexpr std::uint16_t kCodeGs1M = 1305;  // GS1.M code
inline constexpr std::uint16_t kCodeShortMark = 1306;  // short marking code
inline constexpr std::uint16_t kCodeFur = 1307;  // fur marking code
inline constexpr std::uint16_t kCodeEgais2 = 1308;  // EGAIS-2.0 code
inline constexpr std::uint16_t kCodeEgais3 = 1309;  // EGAIS-3.0 code
inline constexpr std::uint16_t kCodeF1 = 1320;  // code F.1
inline constexpr std::uint16_t kCodeF2 = 1321;  // code F.2
inline constexpr std::uint16_t kCodeF3 = 1322;  // code F.3
inline constexpr std::uint16_t kCodeF4 = 1323;  // code F.4
inline constexpr std::uint16_t kCodeF5 = 1324;  // code F.5
inline constexpr std::uint16_t kCodeF6 = 1325;  // code F.6
inline constexpr std::uint16_t kMarkingCode = 2000;  // marking code
inline constexpr std::uint16_t kMarkCheckResult = 2005;  // marking check result
inline constexpr std::uint16_t kMarkedGoodsData = 2007;  // marked goods data
inline constexpr std::uint16_t kMarkCodeType = 2100;  // marking code type
inline constexpr std::uint16_t kProductId = 2101;  // product id
inline constexpr std::uint16_t kUncheckedMarkCount = 2104;  // unchecked marking notices
inline constexpr std::uint16_t kMarkRequestResult = 2105;  // marking request result
inline constexpr std::uint16_t kMarkCheckSign = 2106;  // marked goods check result
inline constexpr std::uint16_t kMarkChecksDone = 2107;  // marking check results
inline constexpr std::uint16_t kMeasureUnit = 2108;  // measure unit
inline constexpr std::uint16_t kMarkResponse = 2109;  // marking answer
inline constexpr std::uint16_t kAssignedStatus = 2110;  // assigned goods status
inline constexpr std::uint16_t kInvalidMarkSign = 2112;  // invalid marking code sign
inline constexpr std::uint16_t kInvalidMarkRequest = 2113;  // invalid marking request or notice sign
inline constexpr std::uint16_t kMarkRequestTime = 2114;  // marking request date and time
inline constexpr std::uint16_t kMarkControlCode = 2115;  // marking control code

// How a tag's value is coded.
enum class Form : std::uint8_t {
    String,    // text (CP866)
    Bytes,     // opaque bytes
    Byte,      // one byte
    Bool,      // one byte, 1 or 0
    Uint16,    // 2 bytes little-endian
    Uint32,    // 4 bytes little-endian (the fiscal sign also 6 bytes big-endian)
    UnixTime,  // 4 bytes of seconds since 1970
    Vln,       // variable-length unsigned number
    Money,     // VLN of kopecks
    Fvln,      // point byte and VLN mantissa
    Inn,       // 12-character taxpayer number
    Stlv,      // nested records
};

struct Info {
    std::uint16_t number;
    std::string_view name;
    Form form;
};

// Every tag above, ascending.
std::span<const Info> all();
// The entry of a tag, or nullptr when this register does not use it.
const Info* find(std::uint16_t number);
// The display name of a tag, or empty when this register does not use it.
std::string_view name(std::uint16_t number);
// Name of a form for display ("VLN", "STLV", ...).
std::string_view formName(Form form);

}  // namespace tag
