#pragma once
// The code lists of menu items (barcodes, GTINs, alcohol codes) kept as
// device-data substitutions bound to the menu item: the seam the menu reads
// and writes them through, installed while the catalogue is started.
namespace qv {

void InstallMenuCodeLists();
void RemoveMenuCodeLists();

}  // namespace qv
