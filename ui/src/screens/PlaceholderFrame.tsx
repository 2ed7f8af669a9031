import { NavLink, Outlet } from "react-router-dom";
import { APP_NAME } from "../lib/appInfo";
import { classNames } from "../lib/classNames";

const links = [
  { to: "/", label: "Dashboard" },
  { to: "/plugins", label: "Plugins" },
  { to: "/installed", label: "Installed" },
  { to: "/updates", label: "Updates" },
  { to: "/settings", label: "Settings" },
  { to: "/feedback", label: "Support" },
];

/** Stands in for the application frame: a plain navigation column and the routed screen. */
export function PlaceholderFrame() {
  return (
    <div data-testid="app-frame" className="flex min-h-screen">
      <nav aria-label="Main" className="w-56 shrink-0 border-r border-white/10 p-4">
        <p className="mb-4 text-lg font-semibold text-white">{APP_NAME}</p>
        <ul className="space-y-1">
          {links.map((link) => (
            <li key={link.to}>
              <NavLink
                to={link.to}
                end={link.to === "/"}
                className={({ isActive }) =>
                  classNames(
                    "block rounded-lg px-3 py-2 text-sm",
                    isActive ? "bg-white/10 text-white" : "text-slate-400 hover:text-white",
                  )
                }
              >
                {link.label}
              </NavLink>
            </li>
          ))}
        </ul>
      </nav>
      <main className="min-w-0 flex-1">
        <Outlet />
      </main>
    </div>
  );
}
