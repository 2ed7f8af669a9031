// What the rest of the page uses of the support form (routed at "feedback").
export { SupportPage } from "./SupportPage";
export { resetSupportDraft } from "./useSupportForm";
