#pragma once
// What the start-up tests check of the order database's records and task
// setters on the loaded catalogue, in a file of its own (see
// catalogue_probe.h).

namespace qv::probe {

// On the demo catalogue with table 10 charging menu item 8 as its tariff:
// TASKSETTERS made by the loader with the task setters' class, a tariff
// item named by its table, records that read employees, tables and menu
// items, and the record classes found by name in a stream (gtest
// expectations).
void CheckOrderRecordsOnTheDemoCatalogue();

}  // namespace qv::probe
