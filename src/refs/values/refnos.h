#pragma once
// The numbers of the reference collections that more than one module names:
// one name each, whatever module asks (the catalogue's table list,
// catalogue/cattables.cpp, gives every number its table). A collection only
// one source names keeps its number there.
#include <cstdint>

namespace qv {

inline constexpr int32_t kRefPeriods = 2;  // PERIODS
inline constexpr int32_t kRefTradeGroups = 6;  // TRADEGROUPS
inline constexpr int32_t kRefTradeGroupDetails = 7;  // TRADEGROUPDETAILS
inline constexpr int32_t kRefClassificatorGroups = 8;  // CLASSIFICATORGROUPS
inline constexpr int32_t kRefKurses = 9;  // KURSES
inline constexpr int32_t kRefMenuItems = 10;  // MENUITEMS
inline constexpr int32_t kRefCategories = 13;  // CATEGLIST
inline constexpr int32_t kRefModifiers = 14;  // MODIFIERS
inline constexpr int32_t kRefModiSchemes = 16;  // MODISCHEMES
inline constexpr int32_t kRefPriceTypes = 19;  // PRICETYPES
inline constexpr int32_t kRefPriceFormulas = 20;  // the price formulas
inline constexpr int32_t kRefPrices = 21;  // PRICES
inline constexpr int32_t kRefFormSchemes = 31;  // FORMSCHEMES
inline constexpr int32_t kRefCOT = 32;  // CHANGEABLEORDERTYPES
inline constexpr int32_t kRefTaxes = 33;  // TAXES
inline constexpr int32_t kRefTaxPayTypes = 34;  // TAXPAYTYPES
inline constexpr int32_t kRefTaxDishTypes = 35;  // TAXDISHTYPES
inline constexpr int32_t kRefTaxRates = 36;  // TAXRATES
inline constexpr int32_t kRefTaxDishRules = 37;  // TAXDISHRULES
inline constexpr int32_t kRefImageNodes = 43;  // IMAGENODES
inline constexpr int32_t kRefUOT = 44;  // UNCHANGEABLEORDERTYPES
inline constexpr int32_t kRefMakets = 45;  // MAKETS
inline constexpr int32_t kRefServiceChecks = 49;  // SERVICECHECKS
inline constexpr int32_t kRefCurrencies = 52;  // CURRENCIES
inline constexpr int32_t kRefDefaulters = 53;  // DEFAULTERTYPES
inline constexpr int32_t kRefTables = 55;  // TABLES
inline constexpr int32_t kRefHallPlans = 56;  // HALLPLANS
inline constexpr int32_t kRefRoles = 61;  // ROLES
inline constexpr int32_t kRefEmployees = 63;  // EMPLOYEES
inline constexpr int32_t kRefDiscounts = 65;  // DISCOUNTS
inline constexpr int32_t kRefDiscountCompositions = 67;  // DISCOUNTCOMPOSITIONS
inline constexpr int32_t kRefDevices = 70;  // DEVICES
inline constexpr int32_t kRefStations = 71;  // the cash stations
inline constexpr int32_t kRefDocuments = 72;  // DOCUMENTS
inline constexpr int32_t kRefOperations = 74;  // OPERATIONS
inline constexpr int32_t kRefParameters = 78;  // PARAMETERS
inline constexpr int32_t kRefFilters = 79;  // FILTERS
inline constexpr int32_t kRefParameterExceptions = 89;  // PARAMETEREXCEPTIONS
inline constexpr int32_t kRefCashGroups = 94;  // CASHGROUPS
inline constexpr int32_t kRefMcrAlgorithms = 98;  // MCRALGORITHMS
inline constexpr int32_t kRefTaskSetters = 104;  // the task setters
inline constexpr int32_t kRefEmployeeGroups = 131;  // EMPLOYEEGROUPS
inline constexpr int32_t kRefEmployeeGroupDetails = 132;  // EMPLOYEEGROUPDETAILS
inline constexpr int32_t kRefRestaurantRegions = 135;  // RESTAURANTREGIONS
inline constexpr int32_t kRefRestaurants = 137;  // RESTAURANTS
inline constexpr int32_t kRefPrinterPurposes = 138;  // PRINTERPURPOSES
inline constexpr int32_t kRefTariffDetails = 140;  // TARIFFDETAILS
inline constexpr int32_t kRefScripts = 143;  // SCRIPTS
inline constexpr int32_t kRefDepositReasons = 146;  // DEPOSITCOLLECTREASONS
inline constexpr int32_t kRefGeneratedPropTypes = 164;  // GENERATEDPROPTYPES
inline constexpr int32_t kRefPriceValues = 174;  // PRICEVALUES
inline constexpr int32_t kRefScheduledReports = 175;  // SCHEDULEDREPORTS
inline constexpr int32_t kRefTaps = 215;  // TAPS
inline constexpr int32_t kRefVisits = 231;  // the visits the orders belong to

}  // namespace qv
