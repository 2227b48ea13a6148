#pragma once
// Start and end of the local databases: the database interface, then the
// engines in their registry order ("sql", then "qv7").
namespace qv {

void InitDatabases();
void DoneDatabases();

}  // namespace qv
