#pragma once
// The enumerated and set types of reference items, parameters, orders and
// devices whose values are registered with display names and GUIDs (see
// qv7init.h). Value order is part of stored data and of the wire: never
// reorder or insert; append only.
//
// Types marked "values not yet known" have only their value count fixed so
// far: their values carry neutral names (and GUIDs derived from them) until
// the subsystem that uses them names them.
#include "base/text/numeric.h"
#include "base/text/qvutils.h"
#include "base/object/typinfo.h"

namespace qv {

// Defined with the numbers that use them; registered here by name.
QV_ENUM_INFO(TRoundRule, rrMath, rrHalfDown, rrHalfRandom, rrAllUp, rrAllDown, rrBank)
QV_ENUM_INFO(TMoneyRoundRule, rr1Cent, rr5Cents, rr10Cents, rr50Cents, rr1Ruble, rr5Rubles, rr10Rubles, rr50Rubles,
             rr100Rubles, rr500Rubles, rr1000Rubles, rrUndefined)

QV_ENUM(TRecordStatus, rsDeleted, rsDraft, rsInactive, rsActive)
QV_ENUM(TButtonStyle, bsPictureTop, bsPictureLeft, bsPictureRight, bsPictureBottom, bsPictureCenter,
        bsBothCenter, bsBothLeft, bsBothRight)
QV_ENUM(TTradeObj, toNone, toClassifGroup, toModiGroup, toModifier, toDish, toConsumation, toBonus, toSelector,
        toTable, toHallPlan, toFuncKey, toUOT, toCOT, toCurrencyType, toCurrency, toMaket, toGuestsType,
        toDiscountType, toDiscount, toOrderVoid, toCategList, toEmployee, toKurs, toModiGroupCombo,
        toMenuItemCombo, toMeuItemTariff, toModifierCombo, toModiScheme)
QV_ENUM(TParameterType, ptBoolean, ptInteger, ptString, ptAutoConfig, ptTime, ptRef, ptEnum, ptDate)
QV_ENUM(TApplRule, arRestrictUsage, arAllowUsage, arUseAutomatically)
QV_ENUM(TDBLang, dblMain, dblAlternative)
QV_ENUM(TOperationOption, ooScript, ooSumDiscounts, ooSeqDiscount, ooFollowingDisc, ooMaxDiscount)
QV_ENUM(TOperationExtraConfirmation, oecNone, oecManager, oecOperator, oecOperatorPlusManager)
QV_ENUM(TVarnelColorDepth, cdBlackWhite, cd16Colors, cd256colors, cdHicolor, cdTrueColor)
QV_ENUM(TDeviceType, dtPrinter, dtDrawer, dtTarif, dtInterface, dtReserved4, dtCardVal, dtScales, dtPager,
        dtCustomer)
QV_ENUM(tPagerType, pTone, pDigital, pString)
QV_ENUM(TFormulaScope, fsNone, fsClassifier, fsConsumClassifier, fsBonusClassifier, fsModifier, fsModiGroup,
        fsModifierCombo, fsModiGroupCombo, fsLoLimitClassifier)
QV_ENUM(TPriceSpecies, psNone, psDish, psConsumation, psBonus, psModifier, psModifierCombo, psLoLimit)
// TFormulaRef: values not yet known.
QV_ENUM(TFormulaRef, frValue0, frValue1, frValue2, frValue3, frValue4, frValue5, frValue6)
QV_ENUM(TSystemOrigin, soUser, soEditablePreset, soReadOnlyPreset, soInvisiblePreset)
QV_ENUM(TUseQntType, qtEachFromQnt, qtAll, qtFromQntExcess, qtOnlyOne)
QV_ENUM(TQV7FormType, ftUnknown, ftForm, ftCheckFormat, ftOrderFormat, ftDishRestFormat, ftClosedOrderFormat,
        ftClosedCheckFormat, ftPayBtnFormat, ftVisitFormat, ftLargeOrderFormat, ftUserForm, ftSmallTarifFormat,
        ftLargeTarifFormat, ftSmallOrderFormat, ftOrderControlButton, ftScreenSaverNote, ftInventoryFormat,
        ftBanquetFormat, ftCouponBtnFormat, ftLargeBanquetFormat, ftReserveChartFormat, ftOpenedBottlesFormat)
QV_ENUM(TAffiliationType, gatNone, gatInherited, gatAdded, gatAddedJointly, gatRemoved, gatAddedInh,
        gatRemovedInh, gatParentAdded, gatParentAddedInh, gatParentRemoved, gatParentRemovedInh)
QV_ENUM(TDiscountMode, dmDiscount, dmMarkup)
QV_ENUM(TTaxUseRule, urIncluded, urExcluded)
QV_ENUM(TFilterType, ftNone, ftUOT, ftTradeGroup, ftStickyNotes, ftServiceScheme, ftReserved5, ftKbdLayouts,
        ftSelectorGroup, ftCashDrawer, ftMaketScheme, ftBusinessPeriod, ftDiscount, ftParameter,
        ftAwardPenaltyType, ftFormScheme, ftColorScheme, ftPriceType, ftReserved9, ftReserved10, ftReserved11,
        ftReserved12, ftReserved13, ftReserved14, ftReserved15, ftReserved16, ftReserved17, ftKurs,
        ftCheckList, ftLinkedSystemsType, ftTap)
QV_ENUM(TMcrObjectType, mtCurrency, mtEmployee, mtDiscount, mtEntrance, mtFunctionKey, mtInterface, mtMenuItem,
        mtScriptHeader, mtMenuItemBarCode, mtMenuItemCode, mtDishControl, mtCOT, mtPayment, mtModifier)
QV_ENUM(TMcrType, mcrScript70, mcrDLL70, mcrCheckPrefix, mcrInterface, mcrCheckMask)
QV_ENUM(TPayLineType, pltCash, pltCrCard, pltHotel, pltPayCard, pltCashExclude, pltOtherNonCash,
        pltOneDishOnly, pltTare)
QV_ENUM(TAuType, atError, atAuto, atVoice, atTerminal, atErrorVoicePossible)
QV_ENUM(TDrawItemState, disNone, disOpened, disLocked, disFixed, disPrinted, disPartClosed, disClosed,
        disDeleted)
QV_ENUM(TCashKind, ckCash, ckPrepay, ckTip, ckStationShiftOut, ckCommonShiftOut, ckCommonShiftIn,
        ckCardDeposit, ckEncashment, ckControlCashRecount, ckStationShiftRecount)
QV_ENUM(TChargeLocalization, chlNone, chlOrder, chlOrderSeat, chlDish, chlVisitSeat, chlVisit)
QV_ENUM(TCountType, ctAmount, ctPercent)
QV_ENUM(TChargeSource, chsHuman, chsReserved, chsPay, chsAuto, chsChangeTip, chsInterface, chsMCR,
        chsFiscDeposit, chsComboDisc, chsScript, chsMinAmount, chsXML, chsRoundCurr, chsCoupon, chsDelPrepay,
        chsPayAsDiscount, chsBankCard, chsReturnManual, chsGuiScript, chsAmicora)
QV_ENUM(TSessionType, stAuto, stManual, stTransferIn, stTransferShift, stTransferUnion, stXML, stTransferReturn)
QV_ENUM(TInputType, itManual, itMagCard, itDallas, itCheckCalc, itProxyCard, itBarCode, itKbdInterface, itXML)
QV_ENUM(tBankTransactionType, bttUnknown, bttPay, bttEncashment, bttTip, bttReserved, bttDiscount)
QV_ENUM(TKDSDishState, kdsNone, kdsSent, kdsStarted, kdsReady, kdsOut, kdsCollect, kdsCollected, kdsStartPark,
        kdsEndPark, kdsRemoved)
QV_ENUM(TTariffRoundRule, trrMath, trrUp, trrDown)
QV_ENUM(TComboJoinMode, cjmNone, cjmCanJoin, cjmJoinOnly)
QV_ENUM(TComboSplitMode, csmNone, csmCanSplit, csmSplitWhole)
QV_ENUM(TMIAddLineMode, almJoinLines, almSeparately, almOnePortion)
QV_ENUM(TAutoFillMode, afmNone, afmTotal, afmTotalWithConfirm, afmOnePay)
QV_ENUM(TExtraInfoMode, eimNone, eimCardOnly, eimCardOrKeyboard, eimCurrencyGUID)
// TDrawerOpenKind: values not yet known.
QV_ENUM(TDrawerOpenKind, dokValue0, dokValue1)
QV_ENUM(TNoYesFiscal, nyfNo, nyfYes, nyfFiscal)
// TAfterDrawerMaxAmount: values not yet known.
QV_ENUM(TAfterDrawerMaxAmount, admaValue0, admaValue1, admaValue2, admaValue3)
// TCommonShiftAutoClose: values not yet known.
QV_ENUM(TCommonShiftAutoClose, csacValue0, csacValue1, csacValue2)
// TKitchenMessagePeriodicity: values not yet known.
QV_ENUM(TKitchenMessagePeriodicity, kmpValue0, kmpValue1)
// TClockInOutMode: values not yet known.
QV_ENUM(TClockInOutMode, ciomValue0, ciomValue1, ciomValue2)
QV_ENUM(TBanquetState, bsNoBanquet, bsFutureBanquet, bsActiveBanquet, bsTodayBanquet)
// TPartialEncashmentMode: values not yet known.
QV_ENUM(TPartialEncashmentMode, pemValue0, pemValue1, pemValue2, pemValue3)
// TBillAllwaysMode: values not yet known.
QV_ENUM(TBillAllwaysMode, bamValue0, bamValue1, bamValue2)
// TFixPriceMode: values not yet known.
QV_ENUM(TFixPriceMode, fpmValue0, fpmValue1)
// TDishProhibitionMode: values not yet known.
QV_ENUM(TDishProhibitionMode, dpmValue0, dpmValue1)
QV_ENUM(TGeneratedPropGroupKind, gpkRefProps, gpkOrderProps)
// TBackgroundReceiptPrinting: values not yet known.
QV_ENUM(TBackgroundReceiptPrinting, brpValue0, brpValue1, brpValue2)
QV_ENUM(TMIPriceMode, pmPerPiece, pmPerPortion, pmPerUnitOfWeight)
QV_ENUM(TRateType, rtOneTime, rtPerMinute, rtPerHour)
QV_ENUM(tSCBothPrintType, scRemindMaket, scPrintMaket, scBothMaket)
QV_ENUM(TFiscRegUnfiscType, fruFiscal, fruNoReceipt, fruFiscalDiscount, fruSummary, fruPrintDiscount)
QV_ENUM(TCalcPercentType, cpFullOrder, cpOnlyAvliblePart)
// TPaymentsBindingMode: values not yet known.
QV_ENUM(TPaymentsBindingMode, pbmValue0, pbmValue1)
// TRedirectionAllowed: values not yet known.
QV_ENUM(TRedirectionAllowed, raValue0, raValue1, raValue2)
// TRenameActionType: values not yet known.
QV_ENUM(TRenameActionType, ratValue0, ratValue1, ratValue2)
// TCashStartWindow: values not yet known.
QV_ENUM(TCashStartWindow, cswValue0, cswValue1, cswValue2, cswValue3, cswValue4, cswValue5, cswValue6,
        cswValue7, cswValue8, cswValue9)
// TAddGuestToTableKind: values not yet known.
QV_ENUM(TAddGuestToTableKind, agttkValue0, agttkValue1, agttkValue2)
// TModulesCheckMode: values not yet known.
QV_ENUM(TModulesCheckMode, mcmValue0, mcmValue1, mcmValue2)
QV_ENUM(TEntranceCardMode, ecmNone, ecmOptional, ecmCompulsory)
// tCloseShiftType: values not yet known.
QV_ENUM(tCloseShiftType, cstValue0, cstValue1, cstValue2)
// tSplitBySeatType: values not yet known.
QV_ENUM(tSplitBySeatType, sbstValue0, sbstValue1, sbstValue2)
// TOrderBtnPaintType: values not yet known.
QV_ENUM(TOrderBtnPaintType, obptValue0, obptValue1, obptValue2, obptValue3, obptValue4, obptValue5, obptValue6)
// THallPlanLoadMode: values not yet known.
QV_ENUM(THallPlanLoadMode, hplmValue0, hplmValue1, hplmValue2, hplmValue3)
// TUseInvoiceKind: values not yet known.
QV_ENUM(TUseInvoiceKind, uikValue0, uikValue1, uikValue2)
// TClockBtnSet: values not yet known.
QV_ENUM(TClockBtnSet, cbsValue0, cbsValue1, cbsValue2, cbsValue3)
// TPayCardUseMode: values not yet known.
QV_ENUM(TPayCardUseMode, pcumValue0, pcumValue1, pcumValue2, pcumValue3)
// TCashStationMode: values not yet known.
QV_ENUM(TCashStationMode, csmValue0, csmValue1, csmValue2)
// TOpenDrawerMode: values not yet known.
QV_ENUM(TOpenDrawerMode, odmValue0, odmValue1, odmValue2)
// tCheckUOTRightMode: values not yet known.
QV_ENUM(tCheckUOTRightMode, cuotrmValue0, cuotrmValue1, cuotrmValue2)
// TPrepayCountMethod: values not yet known.
QV_ENUM(TPrepayCountMethod, pcmValue0, pcmValue1, pcmValue2, pcmValue3, pcmValue4)
// TInvoicePrintMode: values not yet known.
QV_ENUM(TInvoicePrintMode, ipmValue0, ipmValue1, ipmValue2)
// TLineAddingMode: values not yet known.
QV_ENUM(TLineAddingMode, lamValue0, lamValue1, lamValue2)
// TQuickCheckCreationMode: values not yet known.
QV_ENUM(TQuickCheckCreationMode, qccmValue0, qccmValue1, qccmValue2)
// TAfterQuickCheckMode: values not yet known.
QV_ENUM(TAfterQuickCheckMode, aqcmValue0, aqcmValue1, aqcmValue2, aqcmValue3)
// tDepotra4SalePlace: values not yet known.
QV_ENUM(tDepotra4SalePlace, dspValue0, dspValue1)
// TMaxAmountControlMode: values not yet known.
QV_ENUM(TMaxAmountControlMode, macmValue0, macmValue1, macmValue2)
// TVisitPropertyUseKind: values not yet known.
QV_ENUM(TVisitPropertyUseKind, vpukValue0, vpukValue1, vpukValue2)
// TCategSumCalcType: values not yet known.
QV_ENUM(TCategSumCalcType, csctValue0, csctValue1)
// TRegisterOnDrawerType: values not yet known.
QV_ENUM(TRegisterOnDrawerType, rodtValue0, rodtValue1, rodtValue2)
// TKDSVDUComponentsMode: values not yet known.
QV_ENUM(TKDSVDUComponentsMode, kdsvducmValue0, kdsvducmValue1, kdsvducmValue2)
// TWaiterUnregisterRule: values not yet known.
QV_ENUM(TWaiterUnregisterRule, wurValue0, wurValue1)
// TOpenDrawersOnCloseCommon: values not yet known.
QV_ENUM(TOpenDrawersOnCloseCommon, odoccValue0, odoccValue1, odoccValue2)
// TAutoChoiceTableMode: values not yet known.
QV_ENUM(TAutoChoiceTableMode, actmValue0, actmValue1, actmValue2)
// TAutoChoiceOrderMode: values not yet known.
QV_ENUM(TAutoChoiceOrderMode, acomValue0, acomValue1, acomValue2, acomValue3)
QV_ENUM(TTableUseKind, tukNone, tukDeferment, tukReserved2)
QV_ENUM(TFormLang, flAuto, flMain, flAlt)
QV_ENUM(TqvPresetMode, pmNone, pmReserved1, pmDealer, pmReserved2, pmYNX)
QV_ENUM(TOSType, ostDOS, ostWindows)
QV_ENUM(TSTType, sttCash, sttMorlex, sttPocket, sttCrippledDelivery, sttZELMOR)
QV_ENUM(TCubeSourceType, cstPRM, cstUDBviaDsk, cstSQL, cstUDBviaMem, cstSQLVeltrix)
QV_ENUM(TMoneyDistributionMode, mdmNone, mdmByTaxes)
QV_ENUM(TLookUpTableMode, ltmNone, ltmBefProcess, ltmAftProcess, ltmBlockList)
QV_ENUM(TFieldCalculationMode, fcmNone, fcmDefValued, fcmAggregate, fcmDoFormula, fcmCondition, fcmExtSource,
        fcmUndefined, fcmDivision)
// TQuorvelAuthType: values not yet known.
QV_ENUM(TQuorvelAuthType, qatValue0, qatValue1, qatValue2)
// TUDBMineType: values not yet known.
QV_ENUM(TUDBMineType, udbmtValue0, udbmtValue1, udbmtValue2, udbmtValue3)
QV_ENUM(TReportCalculatePeriod, cpPeriodByReport, cpCurrentPeriod, cpLastClosedPeriod)
QV_ENUM(TAwardPenaltyMeasureUnit, apmuMoney, apmuHours)
QV_ENUM(TAwardPenaltyCalcRule, apcrFixed, apcrManual, apcrReceiptSum, apcrReceiptDishesQnt, apcrLateness,
        apcrReserved6, apcrWorkTime, apcrWorkTimeShift, apcrReceiptCount)
QV_ENUM(TAwardCalcInterval, aciPerReceipt, aciPerShift, aciAvgPerReceipt)
QV_ENUM(tAfterShiftClosure, ascContinue, ascReboot, ascShutdown, ascReserved1, ascReserved2, ascQuitToOS)
QV_ENUM(TPriceFormulaCalcType, pfctScript, pfctConsts, pfctManual)
QV_ENUM(TSyncStatesFlag, ssfAutoSelfUpdate, ssfSyncReferences, ssfWorkModulesDBs, ssfSendShiftsData,
        ssfSendOnLineData, ssfMonitorConnect)
QV_ENUM(TGraphicStyleType, st3d, stGrad, stFlaredUp)
QV_ENUM(TUnfiscalPayXmlMode, upxAsDiscount, upxAsPayment)
QV_ENUM(TCurrenciesXMLMode, cxmTotalOnly, cxmSeparatelyByDish)
QV_ENUM(TDepotraVersion, dtrv4, dtrv5)
// TDishRestServerType: values not yet known.
QV_ENUM(TDishRestServerType, drstValue0, drstValue1)
// TComboAssistantType: values not yet known.
QV_ENUM(TComboAssistantType, catValue0, catValue1, catValue2)
// TBrowserKind: values not yet known.
QV_ENUM(TBrowserKind, bkValue0, bkValue1, bkValue2)
// TOrderSeqNumResetType: values not yet known.
QV_ENUM(TOrderSeqNumResetType, osnrtValue0, osnrtValue1, osnrtValue2)
QV_ENUM(TCheckListFillingQuality, clqEmpty, clqPartly, clqFully)
QV_ENUM(TONLogLevel, nllErrors, nllXmlAndErrors, nllMax)
// TRealEncashmentMode: values not yet known.
QV_ENUM(TRealEncashmentMode, remValue0, remValue1, remValue2)
// TOrderQueueNumberFormatType: values not yet known.
QV_ENUM(TOrderQueueNumberFormatType, oqnftValue0, oqnftValue1, oqnftValue2)
QV_ENUM(TQV7EntityType, etLegal, etIndividual, etSpecialCorr)
QV_ENUM(TRestSaleMode, smHoreca, smShop)
QV_ENUM(TKegsBeerSalesMode, bgsFromOpenKeg, bgsFromMenuItemGTIN)
// TAlcoMarkingInputMethod: values not yet known.
QV_ENUM(TAlcoMarkingInputMethod, amimValue0, amimValue1)
QV_ENUM(TReceiptFiscalizationType, rftUnknown, rftUnfiscal, rftFiscal, rftExternalFiscalization)
// TPackageBeerSaleMode: values not yet known.
QV_ENUM(TPackageBeerSaleMode, pbsmValue0, pbsmValue1, pbsmValue2)
QV_ENUM(TMarkingProductSaleMode, msmMarking, msmFromMenuItemGTIN, msmPartionalGTIN)
// TOnlineDataSendType: values not yet known.
QV_ENUM(TOnlineDataSendType, odstValue0, odstValue1, odstValue2, odstValue3)
QV_ENUM(tUseUniqueCodes, uucMenuGroupUniqueCodes, uucDoNotCheckUniqueCodes, uucDishMenuUniqueCodes)
QV_ENUM(TIntentReceiptType, irtNone, irtOneReceipt, irtCredit)
QV_ENUM(TIntentReceiptStage, irsNone, irsFirstStage, irsCompleted)
QV_ENUM(TQVCashSystem, qvcsQV7, qvcsZELMOR)
QV_ENUM(TCorrectionReceiptType, crtNone, crtArbitraryCorrection, crtBatchCorrection, crtIntentCorrection)
QV_ENUM(TGenPropKind, GEN_PROP_KIND_ANSISTRING, GEN_PROP_KIND_WIDESTRING, GEN_PROP_KIND_UTF8STRING,
        GEN_PROP_KIND_INTEGER64, GEN_PROP_KIND_VALUESLIST, GEN_PROP_KIND_REF_ITEM_IDENT, GEN_PROP_KIND_BOOLEAN,
        GEN_PROP_KIND_EDITVALUELIST, GEN_PROP_KIND_REVERSEBOOLEAN, GEN_PROP_KIND_DATE, GEN_PROP_KIND_PASSWORD)
QV_ENUM(TQV7DayOfWeek, dwSunday, dwMonday, dwTuesday, dwWednesday, dwThursday, dwFriday, dwSaturday)
QV_SET_NAME(TQV7DaysOfWeek, TQV7DayOfWeek)
QV_ENUM(TDateFlag, dfDayOfWeek, dfStartDate, dfEndDate, dfMonth, dfYear, dfTime, dfRESERVED)
QV_SET_NAME(TDateFlags, TDateFlag)
QV_ENUM(TQV7OperationSysFlag, ofAccessControl, ofCanBeEmptyOp, ofCanBeFilledOp, ofWriteToLog, ofLogFromClient,
        ofGoToSelector, ofDefaultSelector)
QV_SET_NAME(TQV7OperationSysFlags, TQV7OperationSysFlag)
QV_ENUM(tFiscRegPrintFlag, frpSummaryOnly, frpSeparateDiscount, frpUseTaxDishType, frpPrintChange,
        frpPrintDish0Price, frpUseAltNames, frpAdvance, frpTRAINING, frpVoided)
QV_SET_NAME(tFiscRegPrintFlags, tFiscRegPrintFlag)
QV_ENUM(TGraphicParameter, gpHideMouse, gpNoMouse, gpFastGraph)
QV_SET_NAME(TGraphicParameters, TGraphicParameter)
QV_ENUM(TTaxFlag, tfAddToPrice, tfPercentFromTotal, tfNumericSign, tfIgnoreOtherTaxes, tfForEachDish, tfRandom,
        tfRound, tfIgnoreDiscounts, tfAllUp, tfAllDn, tfBanks)
QV_SET_NAME(TTaxFlags, TTaxFlag)
QV_ENUM(TCheckListEvent, cleShiftOpening, cleShiftClosing)
QV_SET_NAME(TCheckListEvents, TCheckListEvent)
QV_ENUM(TCheckListHolderEvent, clhShiftClosing)
QV_SET_NAME(TCheckListHolderEvents, TCheckListHolderEvent)

}  // namespace qv
