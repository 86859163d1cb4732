// Which of the recorder's databases a CDvrDatabase connects to.
#pragma once

enum tagEnumDatabaseLocationType {
  eDatabaseLocationDVR = 0,  // also every value not listed
  eDatabaseLocationPOS = 1,
  eDatabaseLocationAudit = 2,
  eDatabaseLocationVA = 3,
};
