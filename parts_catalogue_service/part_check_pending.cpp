// Stand-in for the GetEntry handler until part_check.cpp is in the tree.
#include "parts_request.h"

int CheckPartEntries(XmlRequest& /*request*/, const PartsRequest& params) {
  SendPartsError(PartsError::NotImplemented, params.id);
  return 0;
}
