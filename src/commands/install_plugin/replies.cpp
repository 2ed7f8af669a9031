/*
 * Turns the state of an install into what the page sees: progress events, and the reply for a run
 * that did not succeed. The three reply builders share one path: the short emit_progress forwards
 * the terminal event to the long one, and unsuccessful then fills in the reply. No state is kept
 * here, so holding back further events after a terminal one is up to the caller.
 */
#include "commands/install_plugin/replies.h"

#include "utils/errors.h"
#include "utils/json_write.h"

namespace kestrova::commands {

void emit_progress(const AppHandle& app, std::string_view plugin_id, std::string_view stage,
                   std::uint8_t progress, std::string_view message,
                   std::optional<std::string> detail, bool terminal) {
  // Building and serializing the event also sit inside the try, so an exception from those steps
  // is dropped like one from sending.
  try {
    models::InstallProgressEvent event;
    event.plugin_id = std::string(plugin_id);
    event.stage = std::string(stage);
    event.progress = progress;
    event.message = std::string(message);
    event.detail = std::move(detail);
    event.terminal = terminal;
    app.emit_event("install-progress", json::to_compact(event));
  } catch (...) {
    // The page may be gone; the install goes on.
  }
}

void emit_progress(const AppHandle& app, std::string_view plugin_id, std::string_view stage,
                   std::string_view message, std::optional<std::string> detail) {
  emit_progress(app, plugin_id, stage, 100, message, std::move(detail), true);
}

void check_canceled(const std::atomic<bool>& cancel_flag) {
  if (cancel_flag.load()) throw AppError::canceled(std::string(cancel_texts::kWhileInspecting));
}

namespace {

// Fields not set here keep the defaults of InstallResponse; review_response adds its plan
// afterwards.
models::InstallResponse unsuccessful(std::string code, std::string message) {
  models::InstallResponse reply;
  reply.success = false;
  reply.code = std::move(code);
  reply.message = std::move(message);
  return reply;
}

}  // namespace

models::InstallResponse failure_response(std::string_view plugin_id, std::string_view code,
                                         std::string message, const AppHandle& app) {
  // The event gets a copy of the message, because the reply still needs the text; only the next
  // line may move it away.
  emit_progress(app, plugin_id, "error", "Installation failed", message);
  return unsuccessful(std::string(code), std::move(message));
}

models::InstallResponse review_response(std::string_view plugin_id, std::string message,
                                        models::InstallReviewPlan plan, const AppHandle& app) {
  emit_progress(app, plugin_id, "review", "Review required", message);
  models::InstallResponse reply = unsuccessful(std::string(codes::kReviewRequired), std::move(message));
  reply.review_plan = std::move(plan);
  return reply;
}

models::InstallResponse canceled_response(std::string_view plugin_id, std::string message,
                                          const AppHandle& app) {
  emit_progress(app, plugin_id, "canceled", "Download canceled", message);
  return unsuccessful(std::string(codes::kCanceled), std::move(message));
}

}  // namespace kestrova::commands
