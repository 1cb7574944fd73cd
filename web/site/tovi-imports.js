// The module is a standalone WebAssembly file: these are the few system calls it may make. Shared
// by the page and its audio worklet, which each instantiate the module.
export function wasiImports(getMemory) {
    return {
        wasi_snapshot_preview1: {
            // No environment: the voices choose their code by the processor alone.
            environ_sizes_get: (countPointer, sizePointer) => {
                const view = new DataView(getMemory().buffer);
                view.setUint32(countPointer, 0, true);
                view.setUint32(sizePointer, 0, true);
                return 0;
            },
            environ_get: () => 0,
            proc_exit: (code) => { throw new Error('the voices stopped (exit ' + code + ')'); },
        },
        env: { emscripten_notify_memory_growth: () => {} },
    };
}

export function instantiate(module) {
    let instance = null;
    instance = new WebAssembly.Instance(module, wasiImports(() => instance.exports.memory));
    instance.exports._initialize();
    return instance.exports;
}
