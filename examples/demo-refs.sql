-- The demo reference database of scripts/run: run after the schema script
-- src/db/sqlrefs/sql/refsBase.sql, which the catalogue's generator writes
-- from the table declarations. A restaurant with its cash group CARVANE and
-- two stations: DEMO, the printer server of the demo, with a kitchen printer
-- (the file printer, writing to kitchen.prn) and a receipt printer (the
-- escape-code printer, writing its printer commands to receipt.prn), both in
-- the folder "printouts" of the data folder, their configuration lines,
-- the printer purposes "Kitchen" and "Receipt" assigned to them, and the
-- documents, layouts and layout scheme
-- details of a kitchen ticket and a receipt. A lunch period; the system
-- parameters the station reads (97 the portion name, 112 cash drawers
-- chosen by device, off, 116 the classification of reports, none, 82 the
-- main language's charset, 204: code page 1251, as the demo's
-- [Config] SystemCodePage); an order
-- category, a trade group and a price type, each chosen by its default
-- usage condition.
INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC) VALUES ('refsdata.udb', 770200000, 770200000, 0);
INSERT INTO GENERATORS (SIFR, VALUE) VALUES (1, 100);
INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, DBSTATUS) VALUES (70, 'Devices', 'DEVICES', 1, 0),
  (71, 'Stations', 'CASHES', 1, 0), (94, 'Cash groups', 'CASHGROUPS', 1, 0), (137, 'Restaurants', 'RESTAURANTS', 1, 0),
  (138, 'Printer purposes', 'PRINTERPURPOSES', 1, 0), (72, 'Documents', 'DOCUMENTS', 1, 0),
  (45, 'Layouts', 'MAKETS', 1, 0), (46, 'Layout schemes', 'MAKETSCHEMES', 1, 0),
  (47, 'Layout scheme details', 'MAKETSCHEMEDETAILS', 1, 0), (2, 'Periods', 'PERIODS', 1, 0),
  (11, 'Period groups', 'PERIODGROUPS', 1, 0), (78, 'Parameters', 'PARAMETERS', 1, 0),
  (79, 'Usage conditions', 'FILTERS', 1, 0), (80, 'Parameter hierarchies', 'PARAMETERHIERARHIES', 1, 0),
  (44, 'Order categories', 'UNCHANGEABLEORDERTYPES', 1, 0), (6, 'Trade groups', 'TRADEGROUPS', 1, 0),
  (19, 'Price types', 'PRICETYPES', 1, 0);
INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, REGION, DBSTATUS) VALUES (1, 'Demo restaurant', 1, 3, 1, 0);
INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, ONLINE, DBSTATUS) VALUES
  (1, 'CARVANE', 1, 3, 1, 'CARVANE', 1, 0);
-- DEMO is a station of this program (STTYPE 1): it needs no video driver.
INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, OSTYPE, DBSTATUS) VALUES
  (1, 'DEMO', 1, 3, 1, 'DEMO', 1, 1, 0), (2, 'BAR', 2, 3, 1, 'BAR', 1, 1, 0);
-- The device configuration of DEMO: printers of class 1180; HostName is
-- the printer's file (or 127.0.0.1, with HostNum the TCP port of a receipt
-- printer there).
INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) VALUES
  (71, 1, 'FilePrn.dll', 0, 0, 'kitchen.prn', 0, 1180, 0, 0),
  (71, 1, 'EscPrn.dll', 0, 0, 'receipt.prn', 0, 1180, 0, 0);
-- The third device was deleted: the load skips its row. The bar's printer
-- has no configuration line on its station: it is not active.
INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, DBSTATUS) VALUES
  (1, 'Kitchen printer', 1, 3, 1, 1, 'FilePrn.dll', 0, 0, 0), (2, 'Bar', 2, 3, 2, 1, 'FilePrn.dll', 0, 0, 0),
  (3, 'Old printer', 3, 3, 1, 1, 'FilePrn.dll', 0, 1, -1), (4, 'Receipt printer', 4, 3, 1, 1, 'EscPrn.dll', 0, 0, 0);
INSERT INTO PRINTERPURPOSES (SIFR, NAME, CODE, STATUS, FLAGS, DEVICETYPES, DBSTATUS) VALUES
  (1, 'Kitchen', 1, 3, 0, 1, 0), (2, 'Receipt', 2, 3, 0, 1, 0);
INSERT INTO PRINTERASSIGNS (REFNO, OBJID, PURPOSE, PRINTER, DBSTATUS) VALUES (71, 1, 1, 1, 0), (71, 1, 2, 4, 0);
INSERT INTO DOCUMENTS (SIFR, NAME, CODE, STATUS, DOCUMENT, DATASOURCENAME, ISFISCAL, ISREPORT, FLAGS, DBSTATUS) VALUES
  (1, 'Kitchen ticket', 1, 3, 0, 'TReportDataSource', 0, 0, 0, 0),
  (2, 'Receipt', 2, 3, 0, 'TReportDataSource', 0, 0, 0, 0);
-- The kitchen ticket (layout 1, examples/layouts/demo-kitchen-ticket.txt)
-- and the short receipt (layout 2, examples/layouts/demo-receipt-short.txt)
-- as text layouts over an order's job data; "qv_testpeer printlayout" prints
-- them as it prints layout 70 below.
INSERT INTO MAKETS (SIFR, NAME, STATUS, DOCUMENT, WIDTH, FLAGS, MAKVERSION, MAKET, DBSTATUS) VALUES
  (1, 'Kitchen ticket', 3, 1, 42, 0, 1, CAST('object Report: TPDReport
  Width = 42
  object Sheet1: TPDDocument
    Height = 40
    object Title: TPDBand
      Top = 1
      Header.Size = 1
      Body.Size = 3
      Footer.Size = 0
      BandType = btReportTitle
      DataSetName = ''Order''
      object memTable: TPDMemo
        Left = 0
        Top = 1
        Width = 42
        Height = 1
        Content.Strings = (
          ''<BoldOn>KITCHEN <W1><H1>TABLE [Order.Table]<H2><W2><BoldOff>'')
      end
      object memOrder: TPDMemo
        Left = 0
        Top = 2
        Width = 42
        Height = 1
        Content.Strings = (
          ''Order [Order.OrderNo]      Waiter: [Order.Waiter]'')
      end
      object memRule: TPDMemo
        Left = 0
        Top = 3
        Width = 42
        Height = 1
        Content.Strings = (
          ''------------------------------------------'')
      end
    end
    object Dishes: TPDBand
      Top = 5
      Header.Size = 1
      Body.Size = 1
      Footer.Size = 3
      Body.DoubleHeight = True
      BandType = btMasterData
      DataSetName = ''Dishes''
      Filter = ''[Qty]>0''
      object memQty: TPDMemo
        Left = 0
        Top = 1
        Width = 3
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Qty]'')
        Format = ''0''
      end
      object memName: TPDMemo
        Left = 4
        Top = 1
        Width = 38
        Height = 1
        Content.Strings = (
          ''x [Name]'')
      end
      object memFootRule: TPDMemo
        Left = 0
        Top = 2
        Width = 42
        Height = 1
        Content.Strings = (
          ''------------------------------------------'')
      end
      object memCount: TPDMemo
        Left = 0
        Top = 3
        Width = 42
        Height = 1
        Content.Strings = (
          ''[COUNT(Name)] dishes, [SUM(Qty)] portions'')
        Format = ''0''
      end
      object memDoubles: TPDMemo
        Left = 0
        Top = 4
        Width = 42
        Height = 1
        Content.Strings = (
          ''Double portions: [COUNTIF(Name;Qty>1)]'')
      end
    end
  end
end
' AS BLOB), 0),
  (2, 'Receipt', 3, 2, 42, 0, 1, CAST('object Report: TPDReport
  Width = 42
  object Sheet1: TPDDocument
    Height = 40
    object Title: TPDBand
      Top = 1
      Header.Size = 1
      Body.Size = 2
      Footer.Size = 0
      BandType = btReportTitle
      DataSetName = ''Order''
      object memTitle: TPDMemo
        Left = 0
        Top = 1
        Width = 42
        Height = 1
        Alignment = taCenter
        Content.Strings = (
          ''<BoldOn>RECEIPT<BoldOff>'')
      end
      object memOrder: TPDMemo
        Left = 0
        Top = 2
        Width = 42
        Height = 1
        Content.Strings = (
          ''Order [Order.OrderNo]    Table [Order.Table]'')
      end
    end
    object Payments: TPDBand
      Top = 4
      Header.Size = 1
      Body.Size = 1
      Footer.Size = 3
      BandType = btMasterData
      DataSetName = ''Payments''
      object memPayName: TPDMemo
        Left = 0
        Top = 1
        Width = 30
        Height = 1
        Content.Strings = (
          ''[Name]'')
      end
      object memPaySum: TPDMemo
        Left = 30
        Top = 1
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Sum]'')
        Format = ''0.00''
      end
      object memTotal: TPDMemo
        Left = 0
        Top = 2
        Width = 42
        Height = 1
        Content.Strings = (
          ''<W1>TOTAL [SUM(Sum)]<W2>'')
        Format = ''0.00''
      end
      object memCard: TPDMemo
        Left = 0
        Top = 3
        Width = 42
        Height = 1
        Content.Strings = (
          ''of which by card: [SUMIF(Sum;Name=Card)]'')
        Format = ''0.00''
      end
      object memThanks: TPDMemo
        Left = 0
        Top = 4
        Width = 42
        Height = 1
        Alignment = taCenter
        Content.Strings = (
          ''<UnderlineOn>Thank you!<UnderlineOff>'')
      end
    end
  end
end
' AS BLOB), 0);
INSERT INTO MAKETSCHEMES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Demo printing', 1, 3, 0);
INSERT INTO MAKETSCHEMEDETAILS (SIFR, NAME, CODE, STATUS, PARENT, MAKET, MAINPRINTERPURPOSE, COPIES, DEVICETYPES,
  DBSTATUS) VALUES (1, 'Kitchen ticket', 1, 3, 1, 1, 1, 1, 1, 0), (2, 'Receipt', 2, 3, 1, 2, 2, 1, 1, 0);
INSERT INTO PERIODGROUPS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Day parts', 1, 3, 0, 0);
INSERT INTO PERIODS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Lunch', 1, 3, 1, 0);
-- 12:00 to 15:00 every day (DATEFLAGS 32: the time window only).
INSERT INTO PERIODDETAILS (SIFR, NAME, STATUS, PERIOD, DAYSOFWEEK, DATEFLAGS, STARTDATE, ENDDATE, STARTTIME, ENDTIME,
  DBSTATUS) VALUES (1, '', 3, 1, 0, 32, 0, 0, 43200000, 54000000, 0);
INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Cash station', 0, 0);
INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,
  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES
  (97, 'Portion name', 1, 'PortionName', 2, 0, 0, 'portion', 'portion', 0, 0, 0, 0, 0, 0),
  (112, 'Cash drawers by device', 1, 'DrawersByDevice', 0, 0, 0, '', '', 0, 0, 0, 0, 0, 0),
  (116, 'Classification of reports', 1, 'ReportClassification', 5, 0, 0, '', '', 0, 0, 0, 8, 0, 0),
  (82, 'Main charset', 1, 'MAINCHARSET', 1, 0, 204, '', '', 0, 0, 0, 0, 0, 0);
INSERT INTO UNCHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Dine in', 1, 3, 0);
INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, ANCESTOR, DBSTATUS) VALUES (1, 'All day', 1, 3, 0, 0);
INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Base prices', 1, 3, 0);
INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES
  (1, 1, 0, 1, 10, 0, 0), (2, 2, 0, 1, 10, 0, 0), (3, 16, 0, 1, 10, 0, 0);
-- Taxes: VAT at 10 % in the price for the fiscal group "Food", whose
-- default policy (any order category, any order type) charges it; the
-- group "Bar" (wine and beer) also pays a service charge of 5 % added on
-- top of the price (FLAGS 81: added, per dish, rounded to the nearest cent).
INSERT INTO TAXES (SIFR, NAME, CODE, STATUS, FLAGS, PRIORITY, DBSTATUS) VALUES
  (1, 'VAT', 1, 3, 16, 10, 0), (2, 'Service', 2, 3, 81, 20, 0);
INSERT INTO TAXRATES (SIFR, NAME, STATUS, TAX, TAXRATE, DBSTATUS) VALUES
  (1, 'VAT 10 %', 3, 1, 1000, 0), (2, 'Service 5 %', 3, 2, 500, 0);
INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, FLAGS, TAXCHAR, PRIORITY, DBSTATUS) VALUES
  (1, 'Food', 1, 3, 2, 65, 10, 0), (2, 'Bar', 2, 3, 0, 66, 20, 0);
INSERT INTO TAXDISHRULES (SIFR, CODE, STATUS, TAXDISHTYPE, PRIORITY, UOT, COT, PAYMENTMETHOD, DBSTATUS) VALUES
  (1, 1, 3, 1, 10, 0, 0, 4, 0), (2, 2, 3, 2, 10, 0, 0, 4, 0);
INSERT INTO TAXRATEFIELDS (TAXRULE, TAX, TAXRATE, DBSTATUS) VALUES (1, 1, 1, 0), (2, 1, 1, 0), (2, 2, 2, 0);
-- Currencies: cash, the national currency of the demo region at rate class 1
-- (rate 1.0), and a card paid through the card type.
INSERT INTO RATECLASSES (SIFR, NAME, CODE, STATUS, RATE, ISOCODE, DBSTATUS) VALUES (1, 'National', 1, 3, 10000, 'EUR', 0);
INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, PARENT, CURRENCYFORMAT, FISCREGUNFISCTYPE, DBSTATUS) VALUES
  (1, 'Cash', 1, 3, 0, 0, 0, 0), (2, 'Cards', 2, 3, 0, 1, 0, 0);
INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, FLAGS, MAXPERCENT, USEBONUSPERCENT,
  FISCREGUNFISCTYPE, FISCREGPAYTYPE1, AVAILABLEONMOBILEWAITER, DBSTATUS) VALUES
  (1, 'Cash', 1, 3, 1, 1, 0, 10000, 10000, 0, 1, 1, 0), (2, 'Card', 2, 3, 2, 1, 0, 10000, 10000, 0, 2, 1, 0);
INSERT INTO RESTAURANTREGIONS (SIFR, NAME, CODE, STATUS, PARENT, NATIONALCURRENCY, DBSTATUS) VALUES
  (1, 'Demo region', 1, 3, 0, 1, 0);
-- The receipt of a calculated order (layout 71): examples/layouts/calc-receipt.txt,
-- the order's totals, the receipt's currency lines and its discount lines,
-- which "qv_testpeer printorder ... --calc" prints after calculating the order.
INSERT INTO MAKETS (SIFR, NAME, STATUS, DOCUMENT, WIDTH, FLAGS, MAKVERSION, MAKET, DBSTATUS) VALUES
  (71, 'Calculated receipt (text layout)', 3, 2, 40, 0, 1, CAST('object Report: TPDReport
  Width = 40
  object Sheet1: TPDDocument
    Height = 40
    object Title: TPDBand
      Top = 1
      Header.Size = 1
      Body.Size = 5
      Footer.Size = 0
      BandType = btReportTitle
      DataSetName = ''Order''
      object memTitle: TPDMemo
        Left = 0
        Top = 1
        Width = 40
        Height = 1
        Alignment = taCenter
        Content.Strings = (
          ''<BoldOn>DEMO RESTAURANT<BoldOff>'')
      end
      object memOrder: TPDMemo
        Left = 0
        Top = 2
        Width = 40
        Height = 1
        Content.Strings = (
          ''Order [Order.OrderNo]    Table [Order.Table]'')
      end
      object memPriceName: TPDMemo
        Left = 0
        Top = 3
        Width = 28
        Height = 1
        Content.Strings = (
          ''Price list'')
      end
      object memPriceSum: TPDMemo
        Left = 28
        Top = 3
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Order.PriceListSum]'')
        Format = ''0.00''
      end
      object memDiscountName: TPDMemo
        Left = 0
        Top = 4
        Width = 28
        Height = 1
        Content.Strings = (
          ''Discounts'')
      end
      object memDiscountSum: TPDMemo
        Left = 28
        Top = 4
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Order.DiscountSum]'')
        Format = ''0.00''
      end
      object memPaidName: TPDMemo
        Left = 0
        Top = 5
        Width = 28
        Height = 1
        Content.Strings = (
          ''Paid'')
      end
      object memPaidSum: TPDMemo
        Left = 28
        Top = 5
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Order.PaidSum]'')
        Format = ''0.00''
      end
    end
    object Lines: TPDBand
      Top = 8
      Header.Size = 2
      Body.Size = 1
      Footer.Size = 0
      BandType = btMasterData
      DataSetName = ''CurrLines''
      object memHead: TPDMemo
        Left = 0
        Top = 1
        Width = 40
        Height = 1
        Content.Strings = (
          ''Currency            Paid in it     Basic'')
      end
      object memName: TPDMemo
        Left = 0
        Top = 2
        Width = 16
        Height = 1
        Content.Strings = (
          ''[Name]'')
      end
      object memOriginal: TPDMemo
        Left = 16
        Top = 2
        Width = 14
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Original]'')
        Format = ''0.00''
      end
      object memBasic: TPDMemo
        Left = 30
        Top = 2
        Width = 10
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Basic]'')
        Format = ''0.00''
      end
    end
    object DiscountLines: TPDBand
      Top = 12
      Header.Size = 2
      Body.Size = 1
      Footer.Size = 0
      BandType = btMasterData
      DataSetName = ''Discounts''
      object memDiscHead: TPDMemo
        Left = 0
        Top = 1
        Width = 40
        Height = 1
        Content.Strings = (
          ''Discount                             Sum'')
      end
      object memDiscName: TPDMemo
        Left = 0
        Top = 2
        Width = 28
        Height = 1
        Content.Strings = (
          ''[Name]'')
      end
      object memDiscSum: TPDMemo
        Left = 28
        Top = 2
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Sum]'')
        Format = ''0.00''
      end
    end
  end
end
' AS BLOB), 0);
-- The taxes of a calculated receipt (layout 72): examples/layouts/calc-taxes.txt,
-- each dish part bound on the receipt and each of its taxes, with its rate,
-- base and amount as the calculation made them.
INSERT INTO MAKETS (SIFR, NAME, STATUS, DOCUMENT, WIDTH, FLAGS, MAKVERSION, MAKET, DBSTATUS) VALUES
  (72, 'Calculated taxes (text layout)', 3, 2, 40, 0, 1, CAST('object Report: TPDReport
  Width = 40
  object Sheet1: TPDDocument
    Height = 40
    object Title: TPDBand
      Top = 1
      Header.Size = 1
      Body.Size = 2
      Footer.Size = 0
      BandType = btReportTitle
      DataSetName = ''Order''
      object memTitle: TPDMemo
        Left = 0
        Top = 1
        Width = 40
        Height = 1
        Alignment = taCenter
        Content.Strings = (
          ''<BoldOn>DEMO RESTAURANT<BoldOff>'')
      end
      object memOrder: TPDMemo
        Left = 0
        Top = 2
        Width = 40
        Height = 1
        Content.Strings = (
          ''Order [Order.OrderNo]    Table [Order.Table]'')
      end
    end
    object Dishes: TPDBand
      Top = 4
      Header.Size = 1
      Body.Size = 1
      Footer.Size = 0
      BandType = btMasterData
      DataSetName = ''Dishes''
      object memDish: TPDMemo
        Left = 0
        Top = 1
        Width = 28
        Height = 1
        Content.Strings = (
          ''[Name]'')
      end
      object memDishSum: TPDMemo
        Left = 28
        Top = 1
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Sum]'')
        Format = ''0.00''
      end
    end
    object Taxes: TPDBand
      Top = 6
      Header.Size = 2
      Body.Size = 1
      Footer.Size = 0
      BandType = btMasterData
      DataSetName = ''Taxes''
      object memTaxHead: TPDMemo
        Left = 0
        Top = 1
        Width = 40
        Height = 1
        Content.Strings = (
          ''Tax         Rate       Base        Tax'')
      end
      object memTaxName: TPDMemo
        Left = 0
        Top = 2
        Width = 10
        Height = 1
        Content.Strings = (
          ''[Name]'')
      end
      object memTaxRate: TPDMemo
        Left = 10
        Top = 2
        Width = 7
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Rate]'')
        Format = ''0.00''
      end
      object memTaxBase: TPDMemo
        Left = 17
        Top = 2
        Width = 11
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Base]'')
        Format = ''0.00''
      end
      object memTaxSum: TPDMemo
        Left = 28
        Top = 2
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Sum]'')
        Format = ''0.00''
      end
    end
  end
end
' AS BLOB), 0);
-- Each calculated dish part with the currency that pays it (layout 73):
-- examples/layouts/calc-bindings.txt, the receipt's bindings line by line
-- as the calculation's binding loop left them.
INSERT INTO MAKETS (SIFR, NAME, STATUS, DOCUMENT, WIDTH, FLAGS, MAKVERSION, MAKET, DBSTATUS) VALUES
  (73, 'Calculated bindings (text layout)', 3, 2, 40, 0, 1, CAST('object Report: TPDReport
  Width = 40
  object Sheet1: TPDDocument
    Height = 40
    object Title: TPDBand
      Top = 1
      Header.Size = 1
      Body.Size = 2
      Footer.Size = 0
      BandType = btReportTitle
      DataSetName = ''Order''
      object memTitle: TPDMemo
        Left = 0
        Top = 1
        Width = 40
        Height = 1
        Alignment = taCenter
        Content.Strings = (
          ''<BoldOn>DEMO RESTAURANT<BoldOff>'')
      end
      object memOrder: TPDMemo
        Left = 0
        Top = 2
        Width = 40
        Height = 1
        Content.Strings = (
          ''Order [Order.OrderNo]    Table [Order.Table]'')
      end
    end
    object Parts: TPDBand
      Top = 4
      Header.Size = 2
      Body.Size = 1
      Footer.Size = 0
      BandType = btMasterData
      DataSetName = ''Dishes''
      object memHead: TPDMemo
        Left = 0
        Top = 1
        Width = 40
        Height = 1
        Content.Strings = (
          ''Paid in     Dish                   Sum'')
      end
      object memCurrency: TPDMemo
        Left = 0
        Top = 2
        Width = 12
        Height = 1
        Content.Strings = (
          ''[Currency]'')
      end
      object memDish: TPDMemo
        Left = 12
        Top = 2
        Width = 16
        Height = 1
        Content.Strings = (
          ''[Name]'')
      end
      object memSum: TPDMemo
        Left = 28
        Top = 2
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Sum]'')
        Format = ''0.00''
      end
    end
  end
end
' AS BLOB), 0);
-- A discount of 10 % on the order.
INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);
INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE, DBSTATUS) VALUES
  (1, 'Ten percent', 1, 3, 1, 2048, 0, 1, 1, 0);
INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, DBSTATUS) VALUES
  (1, 1, 3, 1, 10, 0, -1000, 0);
-- Happy hour, 5 % on the order, is automatic at table 7: its usage
-- condition there names the script host's usage rule 3 (used
-- automatically). The lunch menu's combo discount gives 2.00 off.
INSERT INTO SCRIPTTYPES (SIFR, NAME, CODE, PARENT, DBSTATUS) VALUES (9, 'Discount usage', 9, 0, 0);
INSERT INTO SCRIPTS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (3, 'Automatic', 3, 3, 9, 0);
INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE, DBSTATUS) VALUES
  (11, 'Happy hour', 11, 3, 1, 2048, 0, 1, 1, 0), (12, 'Lunch menu saving', 12, 3, 1, 2048, 0, 0, 1, 0);
INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, DBSTATUS) VALUES
  (11, 11, 3, 11, 10, 0, -500, 0), (12, 12, 3, 12, 10, -200, 0, 0);
INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_TABLE, DBSTATUS) VALUES
  (23, 11, 11, 3, 10, 128, 7, 0);
-- Pastry week, automatic at table 7 too, gives 10 % on the dishes of the
-- kitchen classification's pastry section only: its detail names the
-- category. It combines with any other discount.
INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE, CLASSIFICATION,
  DBSTATUS) VALUES (13, 'Pastry week', 13, 3, 1, 2304, 0, 1, 1, 1792, 0);
INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, CATEGORY, DBSTATUS) VALUES
  (13, 13, 3, 13, 10, 0, -1000, 1795, 0);
INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_TABLE, DBSTATUS) VALUES
  (24, 11, 13, 3, 10, 128, 7, 0);
-- The receipt as a text layout (layout 70): examples/layouts/demo-receipt.txt,
-- which "qv_testpeer printlayout" renders over an order's job data and sends
-- to the receipt printer (README).
INSERT INTO MAKETS (SIFR, NAME, STATUS, DOCUMENT, WIDTH, FLAGS, MAKVERSION, MAKET, DBSTATUS) VALUES
  (70, 'Receipt (text layout)', 3, 2, 40, 0, 1, CAST('object Report: TPDReport
  Width = 40
  object Sheet1: TPDDocument
    Height = 40
    object Title: TPDBand
      Top = 1
      Header.Size = 1
      Body.Size = 3
      Footer.Size = 0
      BandType = btReportTitle
      DataSetName = ''Order''
      object memTitle: TPDMemo
        Left = 0
        Top = 1
        Width = 40
        Height = 1
        Alignment = taCenter
        Content.Strings = (
          ''<BoldOn>DEMO RESTAURANT<BoldOff>'')
      end
      object memOrder: TPDMemo
        Left = 0
        Top = 2
        Width = 40
        Height = 1
        Content.Strings = (
          ''Order [Order.OrderNo]    Table [Order.Table]'')
      end
      object memWaiter: TPDMemo
        Left = 0
        Top = 3
        Width = 40
        Height = 1
        Content.Strings = (
          ''Waiter: [Order.Waiter]'')
      end
    end
    object Dishes: TPDBand
      Top = 5
      Header.Size = 2
      Body.Size = 1
      Footer.Size = 0
      BandType = btMasterData
      DataSetName = ''Dishes''
      Filter = ''[Qty]>0''
      object memHead: TPDMemo
        Left = 0
        Top = 1
        Width = 40
        Height = 1
        Content.Strings = (
          ''Dish                     Qty      Amount'')
      end
      object memName: TPDMemo
        Left = 0
        Top = 2
        Width = 24
        Height = 1
        Content.Strings = (
          ''[Name]'')
      end
      object memQty: TPDMemo
        Left = 24
        Top = 2
        Width = 4
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Qty]'')
        Format = ''0''
      end
      object memSum: TPDMemo
        Left = 28
        Top = 2
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Sum]'')
        Format = ''0.00''
      end
    end
    object Total: TPDBand
      Top = 9
      Header.Size = 1
      Body.Size = 1
      Footer.Size = 0
      Body.DoubleWidth = True
      BandType = btMasterData
      DataSetName = ''Order''
      object memTotal: TPDMemo
        Left = 0
        Top = 1
        Width = 8
        Height = 1
        Content.Strings = (
          ''TOTAL'')
      end
      object memTotalSum: TPDMemo
        Left = 8
        Top = 1
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[SUM(Dishes.Sum)]'')
        Format = ''0.00''
      end
    end
    object Payments: TPDBand
      Top = 11
      Header.Size = 1
      Body.Size = 1
      Footer.Size = 1
      BandType = btMasterData
      DataSetName = ''Payments''
      object memPayName: TPDMemo
        Left = 0
        Top = 1
        Width = 28
        Height = 1
        Content.Strings = (
          ''[Name]'')
      end
      object memPaySum: TPDMemo
        Left = 28
        Top = 1
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          ''[Sum]'')
        Format = ''0.00''
      end
      object memThanks: TPDMemo
        Left = 0
        Top = 2
        Width = 40
        Height = 1
        Alignment = taCenter
        Content.Strings = (
          ''Thank you!'')
        Script.Strings = (
          ''begin''
          ''  memThanks.Text := ''''Thank you, '''' + ORDER.Waiter + ''''!'''';''
          ''end'')
      end
    end
  end
end
' AS BLOB), 0);
-- Modifiers: the container "Steak options" holds the groups "Doneness" and
-- "Sides"; the scheme "Steak" offers exactly one doneness ("Medium" unless
-- the guest says otherwise) and up to two sides, the first of them free.
INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, PROMPT, FLAGS, DBSTATUS) VALUES
  (1, 'Steak options', 1, 3, 0, 2, '', 0, 0), (2, 'Doneness', 2, 3, 1, 0, 'How cooked?', 0, 0),
  (3, 'Sides', 3, 3, 1, 0, 'Which sides?', 0, 0);
-- FLAGS 65: saved in the check, limited quantity; 69 also adds the side's
-- name to the dish's.
INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, SORTNUM, MAXONEDISH, FLAGS, DBSTATUS) VALUES
  (1, 'Rare', 1, 3, 2, 10, 1, 65, 0), (2, 'Medium', 2, 3, 2, 20, 1, 65, 0), (3, 'Well done', 3, 3, 2, 30, 1, 65, 0),
  (4, 'Fries', 4, 3, 3, 10, 1, 69, 0), (5, 'Salad', 5, 3, 3, 20, 1, 69, 0), (6, 'Grilled vegetables', 6, 3, 3, 30, 1, 69, 0);
INSERT INTO MODISCHEMES (SIFR, NAME, CODE, STATUS, PARENT, MODISCHEMETYPE, FLAGS, DBSTATUS) VALUES
  (1, 'Steak', 1, 3, 0, 0, 1, 0);
-- FLAGS: 7 both limits in use and the default replaced, 1 the upper limit only.
INSERT INTO MODISCHEMEDETAILS (SIFR, NAME, STATUS, MODISCHEME, MODIGROUP, FLAGS, UPLIMIT, DOWNLIMIT, SORTNUM,
  DEFAULTMODIFIER, FREECOUNT, ADDUNTILUPPERLIMIT, DBSTATUS) VALUES
  (1, 'Doneness', 3, 1, 2, 7, 1, 1, 10, 2, 0, 0, 0), (2, 'Sides', 3, 1, 3, 1, 2, 0, 20, 0, 1, 0, 0);
-- Scanner and card-reader substitutions: a worn loyalty card read as its
-- new number before processing, a blocked card, and the barcodes of two
-- dishes of the demo menu (menu items 8, Ribeye steak, and 10, Burger), the
-- second a pack of two (coefficient 2.000).
INSERT INTO DEVICEDATALOOKUPITEMS (SIFR, RAWINPUTDATA, SUBSTITUDEMODE, DECODEDDATA, OBJREFNO, OBJIDENT, FLAGS,
  PARENTREFNO, PARENTIDENT, DBSTATUS) VALUES
  (1, ';100200300?', 1, ';100200301?', 0, 0, 0, 0, 0, 0), (2, ';555000111?', 3, 'Card reported stolen', 0, 0, 0, 0, 0, 0),
  (3, '4006381333931', 2, '1000', 10, 8, 1, 0, 0, 0), (4, '4006381333948', 2, '2000', 10, 10, 1, 0, 0, 0);
-- The menu: courses, the folders Starters, Mains, Desserts and Drinks, and
-- thirty dishes and drinks of the fiscal group "Food"; the kitchen
-- classification 7 (ident 1792), which requires grouping, sends them to
-- the cold, hot and pastry sections and the bar. Prawns are sold by weight.
INSERT INTO KURSES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Starter', 1, 3, 0), (2, 'Main course', 2, 3, 0),
  (3, 'Dessert', 3, 3, 0);
INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, CATEGKIND, DBSTATUS) VALUES
  (1, 'Starters', 1, 3, 0, 0, 0), (2, 'Mains', 2, 3, 0, 0, 0), (3, 'Desserts', 3, 3, 0, 0, 0),
  (4, 'Drinks', 4, 3, 0, 0, 0), (5, 'Hot drinks', 5, 3, 4, 0, 0), (6, 'Cold drinks', 6, 3, 4, 0, 0);
INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS) VALUES
  (1792, 7, 0, 'Kitchen', 7, 3, 0, 1, 0), (1793, 7, 1, 'Cold section', 1, 3, 1792, 0, 0),
  (1794, 7, 2, 'Hot section', 2, 3, 1792, 0, 0), (1795, 7, 3, 'Pastry', 3, 3, 1792, 0, 0),
  (1796, 7, 4, 'Bar', 4, 3, 1792, 0, 0);
INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, KURS, TAXDISHTYPE, SALEOBJECTTYPE, QNTDECDIGITS, FLAGS,
  PORTIONWEIGHT, SHORTNAME, GUESTSDISHRATING, ROUNDTIME, ITEMKIND, DBSTATUS) VALUES
  (1, 'Tomato soup', 101, 101, 3, 1, 1, 1, 0, 0, 0, 0, 'Tomato', 300, 1, 1, 0),
  (2, 'Onion soup', 102, 102, 3, 1, 1, 1, 0, 0, 0, 0, 'Onion', 300, 1, 1, 0),
  (3, 'Caesar salad', 103, 103, 3, 1, 1, 1, 0, 0, 0, 0, 'Caesar', 300, 1, 1, 0),
  (4, 'Greek salad', 104, 104, 3, 1, 1, 1, 0, 0, 0, 0, 'Greek', 300, 1, 1, 0),
  (5, 'Bruschetta', 105, 105, 3, 1, 1, 1, 0, 0, 0, 0, 'Bruschet.', 300, 1, 1, 0),
  (6, 'Garlic bread', 106, 106, 3, 1, 1, 1, 0, 0, 0, 0, 'Garlic', 300, 1, 1, 0),
  (7, 'Calamari', 107, 107, 3, 1, 1, 1, 0, 0, 0, 0, 'Calamari', 300, 1, 1, 0),
  (8, 'Ribeye steak', 201, 201, 3, 2, 2, 1, 0, 0, 0, 0, 'Ribeye', 300, 1, 1, 0),
  (9, 'Sirloin steak', 202, 202, 3, 2, 2, 1, 0, 0, 0, 0, 'Sirloin', 300, 1, 1, 0),
  (10, 'Burger', 203, 203, 3, 2, 2, 1, 0, 0, 0, 0, 'Burger', 300, 1, 1, 0),
  (11, 'Grilled salmon', 204, 204, 3, 2, 2, 1, 0, 0, 0, 0, 'Salmon', 300, 1, 1, 0),
  (12, 'Chicken breast', 205, 205, 3, 2, 2, 1, 0, 0, 0, 0, 'Chicken', 300, 1, 1, 0),
  (13, 'Mushroom risotto', 206, 206, 3, 2, 2, 1, 0, 0, 0, 0, 'Risotto', 300, 1, 1, 0),
  (14, 'Spaghetti carbonara', 207, 207, 3, 2, 2, 1, 0, 0, 0, 0, 'Carbonara', 300, 1, 1, 0),
  (15, 'Fish and chips', 208, 208, 3, 2, 2, 1, 0, 0, 0, 0, 'Fish&Chips', 300, 1, 1, 0),
  (16, 'Prawns by weight', 209, 209, 3, 2, 2, 1, 0, 3, 74, 100, 'Prawns', 300, 1, 1, 0),
  (17, 'Cheesecake', 301, 301, 3, 3, 3, 1, 0, 0, 0, 0, 'Cheesecake', 300, 1, 1, 0),
  (18, 'Chocolate cake', 302, 302, 3, 3, 3, 1, 0, 0, 0, 0, 'Choc.cake', 300, 1, 1, 0),
  (19, 'Tiramisu', 303, 303, 3, 3, 3, 1, 0, 0, 0, 0, 'Tiramisu', 300, 1, 1, 0),
  (20, 'Ice cream', 304, 304, 3, 3, 3, 1, 0, 0, 0, 0, 'Ice cream', 300, 1, 1, 0),
  (21, 'Apple pie', 305, 305, 3, 3, 3, 1, 0, 0, 0, 0, 'Apple pie', 300, 1, 1, 0),
  (22, 'Espresso', 401, 401, 3, 5, 0, 1, 0, 0, 0, 0, 'Espresso', 300, 1, 1, 0),
  (23, 'Cappuccino', 402, 402, 3, 5, 0, 1, 0, 0, 0, 0, 'Cappucc.', 300, 1, 1, 0),
  (24, 'Black tea', 403, 403, 3, 5, 0, 1, 0, 0, 0, 0, 'Tea', 300, 1, 1, 0),
  (25, 'Orange juice', 501, 501, 3, 6, 0, 1, 0, 0, 0, 0, 'Orange', 300, 1, 1, 0),
  (26, 'Cola', 502, 502, 3, 6, 0, 1, 0, 0, 0, 0, 'Cola', 300, 1, 1, 0),
  (27, 'Still water', 503, 503, 3, 6, 0, 1, 0, 0, 0, 0, 'Water', 300, 1, 1, 0),
  (28, 'Lemonade', 504, 504, 3, 6, 0, 1, 0, 0, 0, 0, 'Lemonade', 300, 1, 1, 0),
  (29, 'House wine', 505, 505, 3, 6, 0, 2, 0, 1, 0, 0, 'Wine', 300, 1, 1, 0),
  (30, 'Draught beer', 506, 506, 3, 6, 0, 2, 0, 1, 0, 0, 'Beer', 300, 1, 1, 0);
-- The lunch menu: a combo (sale object 2) of a soup and a main course,
-- with its combo discount.
INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, KURS, TAXDISHTYPE, SALEOBJECTTYPE, QNTDECDIGITS, FLAGS,
  PORTIONWEIGHT, SHORTNAME, GUESTSDISHRATING, ROUNDTIME, ITEMKIND, COMBODISCOUNT, DBSTATUS) VALUES
  (31, 'Lunch menu', 210, 210, 3, 2, 2, 1, 2, 0, 0, 0, 'Lunch', 300, 1, 1, 12, 0);
INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (31, 1794, 31, 0);
INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES
  (1, 1794, 1, 0), (2, 1794, 2, 0), (3, 1793, 3, 0), (4, 1793, 4, 0), (5, 1793, 5, 0), (6, 1794, 6, 0),
  (7, 1794, 7, 0), (8, 1794, 8, 0), (9, 1794, 9, 0), (10, 1794, 10, 0), (11, 1794, 11, 0), (12, 1794, 12, 0),
  (13, 1794, 13, 0), (14, 1794, 14, 0), (15, 1794, 15, 0), (16, 1794, 16, 0), (17, 1795, 17, 0),
  (18, 1795, 18, 0), (19, 1795, 19, 0), (20, 1795, 20, 0), (21, 1795, 21, 0), (22, 1796, 22, 0),
  (23, 1796, 23, 0), (24, 1796, 24, 0), (25, 1796, 25, 0), (26, 1796, 26, 0), (27, 1796, 27, 0),
  (28, 1796, 28, 0), (29, 1796, 29, 0), (30, 1796, 30, 0);
-- The price list (price type 1, "Base prices"): a sale price (psDish 1) for every dish and a price
-- (psModifier 4) for every modifier, in cents. FLAGS 204: consumation and bonus in percent with
-- their defaults.
UPDATE PRICETYPES SET FLAGS = 204, ROUNDRULE = 0, DEFCONSUMPERCENT = 10000, DEFBONUSPERCENT = 10000,
  PRICETYPETYPE = 0, PARENTPRICETYPE = 0, ALLOWOVERRIDINGS = 0 WHERE SIFR = 1;
INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES
  (1, 1, 1, 1, 0, 450, 0), (2, 2, 1, 1, 0, 500, 0), (3, 3, 1, 1, 0, 550, 0), (4, 4, 1, 1, 0, 600, 0), (5, 5, 1, 1, 0, 650, 0),
  (6, 6, 1, 1, 0, 700, 0), (7, 7, 1, 1, 0, 750, 0), (8, 8, 1, 1, 0, 800, 0), (9, 9, 1, 1, 0, 850, 0), (10, 10, 1, 1, 0, 900, 0),
  (11, 11, 1, 1, 0, 950, 0), (12, 12, 1, 1, 0, 1000, 0), (13, 13, 1, 1, 0, 1050, 0), (14, 14, 1, 1, 0, 1100, 0), (15, 15, 1, 1, 0, 1150, 0),
  (16, 16, 1, 1, 0, 1200, 0), (17, 17, 1, 1, 0, 1250, 0), (18, 18, 1, 1, 0, 1300, 0), (19, 19, 1, 1, 0, 1350, 0), (20, 20, 1, 1, 0, 1400, 0),
  (21, 21, 1, 1, 0, 1450, 0), (22, 22, 1, 1, 0, 1500, 0), (23, 23, 1, 1, 0, 1550, 0), (24, 24, 1, 1, 0, 1600, 0), (25, 25, 1, 1, 0, 1650, 0),
  (26, 26, 1, 1, 0, 1700, 0), (27, 27, 1, 1, 0, 1750, 0), (28, 28, 1, 1, 0, 1800, 0), (29, 29, 1, 1, 0, 1850, 0), (30, 30, 1, 1, 0, 1900, 0),
  (31, 1, 4, 1, 0, 0, 0), (32, 2, 4, 1, 0, 0, 0), (33, 3, 4, 1, 0, 0, 0), (34, 4, 4, 1, 0, 150, 0), (35, 5, 4, 1, 0, 150, 0),
  (36, 6, 4, 1, 0, 150, 0), (37, 31, 1, 1, 0, 1200, 0);
-- Price constants: the service charge that price formulas name C1.
INSERT INTO PRICECONSTANTTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Charges', 1, 3, 0);
INSERT INTO PRICECONSTANTS (SIFR, NAME, CODE, STATUS, PARENT, VALUE, DBSTATUS) VALUES
  (1, 'Service charge', 1, 3, 1, 1000, 0);
-- Order types: an order created "Dine in" may change between eating in and
-- taking away, eating in by default. Guests come in any number; the kitchen
-- groups the restaurant's service checks.
INSERT INTO CHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DEPARTCODE, DBSTATUS) VALUES
  (1, 'Dine in', 1, 3, 1, 0), (2, 'Take away', 2, 3, 2, 0);
UPDATE UNCHANGEABLEORDERTYPES SET DEFAULTCOT = 1, DEPOTRACODE = '0001' WHERE SIFR = 1;
INSERT INTO COTUSAGES (UOT, COT, DBSTATUS) VALUES (1, 1, 0), (1, 2, 0);
INSERT INTO GUESTTYPES (SIFR, NAME, CODE, STATUS, MINGUESTS, MAXGUESTS, CONFIRMGUEST, DBSTATUS) VALUES
  (1, 'Guests', 1, 3, 1, 0, 0, 0);
INSERT INTO GUESTSTYPELABELS (GUESTSTYPE, LABELS, DBSTATUS) VALUES (1, 'Adult,Child', 0);
INSERT INTO SERVICESCHEMES (SIFR, NAME, CODE, STATUS, RESTAURANT, DBSTATUS) VALUES (1, 'Kitchen', 1, 3, 1, 0);
-- Trade group "All sales": every dish and every modifier, by their kinds
-- (with their categories and modifier groups).
INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, TRADEOBJECTS, ANCESTOR, DBSTATUS) VALUES (2, 'All sales', 2, 3, 30, 0, 0);
-- The courses are served in their order. The kitchen scheme's service check
-- prints the dishes of the cold, hot and pastry sections (categories 1 to 3
-- of the kitchen classification) with the kitchen ticket layout on the
-- kitchen printer.
UPDATE KURSES SET SORTNUM = SIFR, MINUTESTONEXT = 10 WHERE SIFR IN (1, 2, 3);
INSERT INTO SERVICECHECKS (SIFR, NAME, STATUS, PARENT, ORDERNUM, GROUPSIFR, PRINTGROUPS, PRINTER, MAKET, BOTHPRINTTYPE,
  FLAGS, DBSTATUS) VALUES (1, 'Kitchen ticket', 3, 1, 1, 1792, X'0E', 1, 1, 1, 0, 0);
-- The staff: a manager and a waiter, each in the role of that name of the
-- demo restaurant; the reference server knows the waiter's card 4711.
INSERT INTO ROLES (SIFR, NAME, CODE, STATUS, RESTAURANT, DBSTATUS) VALUES
  (1, 'Manager', 1, 3, 1, 0), (2, 'Waiter', 2, 3, 1, 0);
INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, CARDCODE, DEFAULTRESTAURANT, DBSTATUS) VALUES
  (1, 'Maria', 1, 3, '1001', 1, 0), (2, 'Walter', 2, 3, '4711', 1, 0);
INSERT INTO EMPLOYEEROLES (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 1, 1, 0), (2, 2, 2, 0);
-- The station's keyboard type (its library and ident) with two layouts: the
-- main one, the default of the keyboard-layout usage conditions, and
-- Walter's, which they choose while he works at the keyboard (flag 4: an
-- employee condition). Main's key 1 types "A" and "a", key 2 opens menu
-- item 8 (kind 1) with menu item 9 as its alternative.
INSERT INTO KBDTYPES (SIFR, NAME, MODULENAME, MODULEIDENT, KITCHENKEYB, DBSTATUS) VALUES
  (1, 'POS keyboard', 'Keymimic.dll', 0, 0, 0);
INSERT INTO KBDLAYOUTS (SIFR, NAME, CODE, STATUS, KBDTYPE, FLAGS, DBSTATUS) VALUES
  (1, 'Main', 1, 3, 1, 3, 0), (2, 'Walter', 2, 3, 1, 3, 0);
INSERT INTO KBDLAYOUTKEYS (KBDLAYOUT, KEYIDENT, TRADEOBJECT, OBJECTSIFR, ALTTRADEOBJECT, ALTOBJECTSIFR, MAINCHAR, ALTCHAR,
  FLAGS, DBSTATUS) VALUES
  (1, 1, 0, 0, 0, 0, 65, 97, 48, 0), (1, 2, 1, 8, 1, 9, 32, 32, 0, 0), (2, 1, 1, 22, 0, 0, 32, 32, 0, 0);
INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_EMPLOYEE, DBSTATUS) VALUES
  (21, 6, 1, 1, 10, 0, 0, 0), (22, 6, 1, 2, 20, 4, 2, 0);
-- The floor: the main hall of the demo restaurant with ten tables of four
-- places, drawn on its plan two rows of five; the floor's serving position
-- and table group hold them.
INSERT INTO SERVINGPOSITIONS (SIFR, NAME, CODE, STATUS, RESTAURANT, VISUALTYPE_BCOLOR, DBSTATUS) VALUES
  (1, 'Floor', 1, 3, 1, 65280, 0);
INSERT INTO TABLEGROUPS (SIFR, NAME, CODE, STATUS, DEPARTCODE, DBSTATUS) VALUES (1, 'Main room', 1, 3, 1, 0);
INSERT INTO HALLPLANS (SIFR, NAME, CODE, STATUS, RESTAURANT, SERVINGPOSITION, DFM, DBSTATUS) VALUES
  (1, 'Main hall', 1, 3, 1, 1, CAST('object HallPlan: THallPlanForm' || char(10) || '  Width = 1024' || char(10) ||
  '  Height = 768' || char(10) || 'end' || char(10) AS BLOB), 0);
INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, HALL, TABLEGROUP, SERVINGPOSITION, MAXGUESTS, DBSTATUS) VALUES
  (1, '1', 1, 3, 1, 1, 1, 4, 0), (2, '2', 2, 3, 1, 1, 1, 4, 0), (3, '3', 3, 3, 1, 1, 1, 4, 0),
  (4, '4', 4, 3, 1, 1, 1, 4, 0), (5, '5', 5, 3, 1, 1, 1, 4, 0), (6, '6', 6, 3, 1, 1, 1, 4, 0),
  (7, '7', 7, 3, 1, 1, 1, 4, 0), (8, '8', 8, 3, 1, 1, 1, 4, 0), (9, '9', 9, 3, 1, 1, 1, 4, 0),
  (10, '10', 10, 3, 1, 1, 1, 4, 0);
INSERT INTO HALLPLANITEMS (HALLPLAN, "TABLE", "LEFT", TOP, IMAGEINDEX, TEXT, TEXTALIGN, SYNCHRONIZED, DBSTATUS) VALUES
  (1, 1, 40, 40, 41, '1', 4, 1, 0), (1, 2, 240, 40, 41, '2', 4, 1, 0), (1, 3, 440, 40, 41, '3', 4, 1, 0),
  (1, 4, 640, 40, 41, '4', 4, 1, 0), (1, 5, 840, 40, 41, '5', 4, 1, 0), (1, 6, 40, 400, 41, '6', 4, 1, 0),
  (1, 7, 240, 400, 41, '7', 4, 1, 0), (1, 8, 440, 400, 41, '8', 4, 1, 0), (1, 9, 640, 400, 41, '9', 4, 1, 0),
  (1, 10, 840, 400, 41, '10', 4, 1, 0);
-- Allergens: the bruschetta's bread carries gluten.
INSERT INTO ALLERGENS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Gluten', 1, 3, 0);
INSERT INTO DISHALLERGENS (SIFR, PARENT, CHILDREF, CHILD, DBSTATUS) VALUES (1, 1, 10, 5, 0);
-- What the XML API shows: the menu, its folders, the pictures, the
-- restaurants and the stations (a collection is seen there only with its
-- XMLEXPORT flag). The picture of the tomato soup: a bitmap of 8 x 8
-- pixels, packed as the program packs blobs, which clients read as PNG.
INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) VALUES
  (10, 'Menu items', 'MENUITEMS', 1, '', 1, 0), (13, 'Menu folders', 'CATEGLIST', 1, '', 1, 0),
  (43, 'Pictures', 'IMAGENODES', 1, '', 1, 0);
UPDATE REFTABLES SET XMLMASK = '', XMLEXPORT = 1 WHERE SIFR IN (71, 137);
INSERT INTO IMAGELIST (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Dishes', 1, 3, 0, 0);
INSERT INTO IMAGENODES (SIFR, NAME, CODE, STATUS, PARENT, IMAGETYPE, FLAGS, LARGEIMAGE, DBSTATUS) VALUES
  (1, 'Tomato soup', 1, 3, 1, 0, 0,
  X'429AD80300000000000000D8000000000A00000020000000000200000004008001000000000000030000C0840500004C580000000000000000000000C0BF7FFFFEFDFBF7EFDFBF7FFFFEFDFBF7EFDFBF7FFFFEFDFBF7EFDFBF7FFFFEFDFBE70105320F2890794081CC030A64FFFEFDFBF7EFDFBF7FFF3CA040E60105320F2890794081CC030A641E5020FBF7EFDFBF7FFF3CA040E60105320F2890794081CC030A641E5020FBF7EFDFBF7FFF3CA040E60105320F2890794081CC030A641E5020FBF7EFDFBF7FFF3CA040E60105320F2890794081CC030A641E5020FBF7EFDFBF7FFFFEFDFBE70105320F2890794081CC030A64FFFEFDFBF7EFDFBF7FFFFEFDFBF7EFDFBF7FFFFEFDFBF7EFDFBF7FFFFEFDFBF7EF1F40', 0);
-- A pool table charged by time: table 11 is a rated device running the
-- tariff "Pool" (menu item 32, per hour), 6.00 an hour all day and 12.00 an
-- hour in the evening (18:00 to 20:00, a detail of higher priority).
INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, KURS, TAXDISHTYPE, SALEOBJECTTYPE, QNTDECDIGITS, FLAGS,
  PORTIONWEIGHT, SHORTNAME, GUESTSDISHRATING, ROUNDTIME, ITEMKIND, RATETYPE, DBSTATUS) VALUES
  (32, 'Pool', 601, 601, 3, 1, 0, 1, 1, 3, 0, 0, 'Pool', 300, 1, 4, 2, 0);
INSERT INTO PERIODS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (2, 'Evening', 2, 3, 1, 0);
INSERT INTO PERIODDETAILS (SIFR, NAME, STATUS, PERIOD, DAYSOFWEEK, DATEFLAGS, STARTDATE, ENDDATE, STARTTIME, ENDTIME,
  DBSTATUS) VALUES (2, '', 3, 2, 0, 32, 0, 0, 64800000, 72000000, 0);
INSERT INTO TARIFFDETAILS (SIFR, NAME, STATUS, TARIFMENUITEM, PRIORITY, PRICE, TARIFFDETAILPERIOD, FLAGS, DBSTATUS) VALUES
  (1, 'Day', 3, 32, 0, 600, 0, 0, 0), (2, 'Evening', 3, 32, 10, 1200, 2, 0, 0);
INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, HALL, TABLEGROUP, SERVINGPOSITION, MAXGUESTS, HALLPLANITEMKIND, TARIFF,
  DBSTATUS) VALUES (11, '11', 11, 3, 1, 1, 1, 4, 1, 32, 0);
-- Second half: 50 % on every second unit of a dish line (from 2.000 units
-- on, one unit for each group of two), by hand. Its demo order
-- (examples/demo-order-second-half) has three soups on one line.
INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE, DBSTATUS) VALUES
  (129, 'Second half', 129, 3, 1, 2048, 0, 1, 1, 0);
INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, FROMQNT, USEQNTTYPE, FLAGS,
  DBSTATUS) VALUES (129, 129, 3, 129, 10, 0, -5000, 2000, 0, 1, 0);
-- Waiters' awards: every receipt gives the waiters who served it 5 % of
-- its sum (type 1 of the group "Sales").
INSERT INTO AWARDSPENALTIESGROUPS (SIFR, NAME, STATUS, PARENT, ITEMSKIND, YNXPRESET, DBSTATUS) VALUES
  (0, 'All', 3, 0, 0, 0, 0), (1, 'Sales', 3, 0, 178, 3, 0);
INSERT INTO AWARDSPENALTIESTYPES (SIFR, NAME, CODE, STATUS, PARENT, APKIND, CALCRULE, FLAGS, VALUERATIO, ROUNDRULE,
  CALCINTERVAL, OBJECTKIND, OBJECTID1, OBJECTID2, OBJECTID3, DBSTATUS) VALUES
  (1, 'Sales share', 1, 3, 1, 0, 2, 0, 50, 0, 0, 0, 0, 0, 0, 0);
