// The print routes of the fake cloud over its PrintModel (internal to the fake cloud).
#pragma once

#include <httplib.h>

#include "print_model.h"

namespace till::fake_cloud {

// POST /device/print-jobs/claim and /device/print-jobs/{id}/printed|failed; false for other
// paths. `authorized` says whether the bearer was accepted.
bool handle_print_route(PrintModel& model, bool authorized, const httplib::Request& req,
                        httplib::Response& res);
// The control routes /__fake/print-* for tests in another process; false for other paths.
bool handle_print_control(PrintModel& model, const httplib::Request& req, httplib::Response& res);

}  // namespace till::fake_cloud
