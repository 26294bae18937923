// A command layer for unit tests: answers from a table, records every call.
import { emitLocal, setTransport } from '../lib/ipc';

type Args = Record<string, unknown>;

export type Answers = Record<string, (args: Args) => unknown>;

/** Installs a transport that answers from `answers`; commands not in it reject as unavailable. */
export function fakeBackend(answers: Answers) {
  const calls: { cmd: string; args: Args }[] = [];
  setTransport({
    async invoke(cmd, args) {
      calls.push({ cmd, args: args as Args });
      const answer = answers[cmd];
      if (!answer) throw `${cmd} isn't available in this build yet`;
      return answer(args as Args);
    },
    want() {},
  });
  return {
    calls,
    count: (cmd: string) => calls.filter((c) => c.cmd === cmd).length,
    emit: emitLocal,
  };
}
