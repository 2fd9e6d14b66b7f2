// Every wait of the node checks is bounded: a peer that never answers fails
// the step by name instead of hanging the test run.

// Answers withTimeout(promise, what), which rejects "timed out waiting for
// <what>" once `ms` have passed.
export function boundedBy(ms) {
  return function withTimeout(promise, what) {
    let timer;
    return Promise.race([
      promise.finally(() => clearTimeout(timer)),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('timed out waiting for ' + what)), ms);
      }),
    ]);
  };
}
