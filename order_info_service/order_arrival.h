// Order arrival (UpdateOrder): the ordering system's import folder, the
// stored request, the reply and the hand-over to the import library.
#pragma once
#include <string>

// "UpdateOrderPath.ini" of the settings folder: the brands' catalogue INI
// paths ([Settings] VW, AUDI, SEAT, SKODA) and the notifier's station list.
std::string UpdateOrderPathFile();

// The brand's catalogue INI (installation first, then UpdateOrderPath.ini)
// and its [VARIABLE] SELV_PATH, ending with "/". False, with import_folder
// holding what SELV_PATH gave ("" when nothing), when the brand reference is
// outside the brand table, no INI is named, or SELV_PATH is missing, empty
// or cannot be expanded.
bool FindImportFolder(const std::string& brand_ref, std::string& brand_ini, std::string& import_folder);

// Writes body to import_folder + "LastUpdateOrder.xml" (replacing it), made
// in staging_folder: true when every byte was written and flushed.
bool SaveLastUpdateOrder(const std::string& body, const std::string& import_folder,
                         const std::string& staging_folder);

// The UpdateOrder reply: the order number when the order was accepted, else
// the exception "ZUV1011EW" "Fehler bei der Bearbeitung".
void SendUpdateOrderReply(const std::string& id, const std::string& version, const std::string& order_no,
                          bool accepted);
