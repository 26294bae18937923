// A command layer for unit tests: answers from a table, records every call.
import { emitLocal, setTransport } from '../lib/ipc';

type Args = Record<string, unknown>;

export type Answers = Record<string, (args: Args) => unknown>;

/** Installs a transport that answers from `answers`; commands not in it reject as the back end
 * rejects a name it doesn't know. */
export function fakeBackend(answers: Answers) {
  const calls: { cmd: string; args: Args }[] = [];
  setTransport({
    async invoke(cmd, args) {
      calls.push({ cmd, args: args as Args });
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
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
