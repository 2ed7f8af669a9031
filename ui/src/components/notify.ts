import { toast } from "sonner";

/** The page's short notifications: success, error and plain toasts. */
export const notify = {
  success(message: string): void {
    toast.success(message);
  },
  error(message: string): void {
    toast.error(message);
  },
  plain(message: string): void {
    toast(message);
  },
};
