// What the rest of the page uses of add-on updates: the screen, the queue that
// runs installs one after another, and which tracked add-ons have an update.
export { UpdatesPage } from "./UpdatesPage";
export { resetInstallQueue, startInstall } from "./installQueue";
export {
  catalogIndex,
  eligibleUpdates,
  isUpdateEligible,
  trackedPairs,
  updateOptionsFor,
  type TrackedPair,
} from "./updateSelection";
