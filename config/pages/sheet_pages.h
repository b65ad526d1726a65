// The nine pages of the utility's property sheet, registered in their order (RegisterSheetPage), for the
// program and for the tests that drive the whole sheet.
#pragma once

void RegisterAllSheetPages();
