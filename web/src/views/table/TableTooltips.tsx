// One tooltip for the whole table body. Cells only name their text in an attribute; a single
// listener on the table shows MUI's tooltip at whatever element the pointer or keyboard focus
// is on. A dozen mounted tooltips per row made up about half of each row's first render.

import { cloneElement, useEffect, useId, useRef, useState, type ReactElement, type RefObject } from "react";
import Tooltip from "@mui/material/Tooltip";

const ATTRIBUTE = "data-table-tooltip";
/** As MUI's tooltips wait before showing for the pointer. */
const ENTER_DELAY_MS = 100;

/** Gives its one child the tooltip `title`; the table's tooltip layer shows it. */
export function CellTooltip({ title, children }: { title: string; children: ReactElement }) {
  return cloneElement(children, { [ATTRIBUTE]: title } as Record<string, unknown>);
}

interface Shown {
  anchor: HTMLElement;
  text: string;
}

const tooltipTarget = (target: EventTarget | null, container: HTMLElement) => {
  const element = target instanceof Element ? target.closest<HTMLElement>(`[${ATTRIBUTE}]`) : null;
  return element && container.contains(element) && element.getAttribute(ATTRIBUTE) !== "" ? element : null;
};

export function TableTooltipLayer({ containerRef }: { containerRef: RefObject<HTMLElement | null> }) {
  const id = useId();
  const [shown, setShown] = useState<Shown | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const cancel = () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
    const show = (anchor: HTMLElement) => setShown({ anchor, text: anchor.getAttribute(ATTRIBUTE) ?? "" });
    const hide = () => {
      cancel();
      setShown(null);
    };
    const over = (event: PointerEvent) => {
      const anchor = tooltipTarget(event.target, container);
      cancel();
      if (!anchor) return setShown(null);
      setShown((current) => (current?.anchor === anchor ? current : null));
      timer.current = setTimeout(() => show(anchor), ENTER_DELAY_MS);
    };
    const out = (event: PointerEvent) => {
      const from = tooltipTarget(event.target, container);
      if (from && !(event.relatedTarget instanceof Node && from.contains(event.relatedTarget))) hide();
    };
    const focusIn = (event: FocusEvent) => {
      const anchor = tooltipTarget(event.target, container);
      cancel();
      if (anchor && anchor.matches(":focus-visible")) show(anchor);
      else setShown(null);
    };
    container.addEventListener("pointerover", over);
    container.addEventListener("pointerout", out);
    container.addEventListener("pointerdown", hide);
    container.addEventListener("focusin", focusIn);
    container.addEventListener("focusout", hide);
    container.addEventListener("scroll", hide, { passive: true });
    return () => {
      cancel();
      container.removeEventListener("pointerover", over);
      container.removeEventListener("pointerout", out);
      container.removeEventListener("pointerdown", hide);
      container.removeEventListener("focusin", focusIn);
      container.removeEventListener("focusout", hide);
      container.removeEventListener("scroll", hide);
    };
  }, [containerRef]);

  // The shown text describes its element, as MUI's own tooltips do while open.
  useEffect(() => {
    if (!shown) return;
    const { anchor } = shown;
    const previous = anchor.getAttribute("aria-describedby");
    anchor.setAttribute("aria-describedby", previous ? `${previous} ${id}` : id);
    return () => {
      if (previous === null) anchor.removeAttribute("aria-describedby");
      else anchor.setAttribute("aria-describedby", previous);
    };
  }, [shown, id]);

  return (
    <Tooltip
      open={shown !== null && shown.anchor.isConnected}
      title={shown?.text ?? ""}
      disableHoverListener
      disableFocusListener
      disableTouchListener
      id={id}
      slotProps={{ popper: { anchorEl: shown?.anchor ?? null } }}
    >
      <span hidden />
    </Tooltip>
  );
}
