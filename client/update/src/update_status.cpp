#include "corvent/client_update/update_status.hpp"

namespace corvent::client_update {
namespace {

struct PhaseFields {
    json::Json& out;
    void operator()(const phase::Idle&) const { out["phase"] = "idle"; }
    void operator()(const phase::Checking&) const { out["phase"] = "checking"; }
    void operator()(const phase::UpToDate&) const { out["phase"] = "upToDate"; }
    void operator()(const phase::Available& p) const {
        out["phase"] = "available";
        out["version"] = p.version;
        out["notes"] = p.notes;
        out["forced"] = p.forced;
        out["size"] = p.size;
    }
    void operator()(const phase::Downloading& p) const {
        out["phase"] = "downloading";
        out["version"] = p.version;
        out["done"] = p.done;
        out["total"] = p.total;
    }
    void operator()(const phase::Ready& p) const {
        out["phase"] = "ready";
        out["version"] = p.version;
        out["notes"] = p.notes;
        out["forced"] = p.forced;
    }
    void operator()(const phase::Installing&) const { out["phase"] = "installing"; }
    void operator()(const phase::Failed& p) const {
        out["phase"] = "failed";
        out["message"] = p.message;
    }
};

}  // namespace

std::string_view phase_name(const UpdatePhase& phase) {
    static constexpr std::string_view names[] = {"idle",        "checking", "upToDate",   "available",
                                                 "downloading", "ready",    "installing", "failed"};
    return names[phase.index()];
}

json::Json UpdateStatus::to_json() const {
    json::Json out = json::Json::object();
    out["currentVersion"] = current_version;
    out["autoInstall"] = auto_install;
    if (blocked) out["blocked"] = true;
    if (notice) out["notice"] = *notice;
    std::visit(PhaseFields{out}, phase);
    return out;
}

}  // namespace corvent::client_update
