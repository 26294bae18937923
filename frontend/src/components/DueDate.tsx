import { dueLabel } from '../lib/library';

/** A project's due date; one whose day has passed while the project is open reads in the fault colour. */
export function DueDate({ due, status, class: cls }: { due: string; status: string; class: string }) {
  const label = dueLabel(due, status);
  return <span class={`${cls}${label.overdue ? ' overdue' : ''}`}>{label.text}</span>;
}
