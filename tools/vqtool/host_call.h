// Calling the update as the host does: the exports with their argument
// blocks, or the library's internal entry point with a report. Used by
// apply, demo and the producer's proof.
#ifndef VQ_TOOLS_VQTOOL_HOST_CALL_H_
#define VQ_TOOLS_VQTOOL_HOST_CALL_H_

#include <string>
#include <vector>

#include "entry/update_report.h"
#include "recordstore/update_env.h"

namespace vq::tool {

// Calls the exported UpDate with the packages, as the host does.
int CallUpDate(const std::string& root, const std::vector<std::string>& packages);
// The same run as CallUpDate, through the library's internal entry point,
// which also reports what the run did and why and tells `progress` of its
// steps (from the run's threads).
int CallRunUpdate(const std::string& root, const std::vector<std::string>& packages,
                  UpdateReport* report, const ProgressHook& progress = nullptr);
// The same through vq110062_0000 and its path slots.
int CallUpDateSlots(const std::string& root, const std::vector<std::string>& packages);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_HOST_CALL_H_
