% Times FileRead of whole datasets of a photon file against host_floor, the host's own cost of
% an array of the same class and size, for bench/storage.sh. Prints "key value" lines: medians
% of `runs` runs after one warm-up, in MB/s of decoded data (10^6 bytes). Run with build/mex and
% build/bench/mex on the path.
function storage_bench (path, runs)
  if (nargin < 2) runs = 5; end
  % Processors this process may use, 1 under taskset -c 0: what TBB offers the module.
  printf ("octave_threads %d\n", nproc ());
  info = brindlecove_mex (0, path);
  sets = {"/timestamps", "uint64", 8; "/channels", "uint8", 1};
  for k = 1:rows (sets)
    [name, cls, width] = sets{k, :};
    n = double (info{strcmp (info(:, 1), name), 3}(1));
    bytes = n * width;
    read = zeros (1, runs);
    host = zeros (1, runs);
    for r = 0:runs
      tic;
      x = brindlecove_mex (1, path, name, 0, n);
      t = toc;
      % The library's own reads are checked in full by the C++ part; here the shape, the class
      % and, for the timestamps, their order.
      if (r == 0 && (numel (x) != n || ! strcmp (class (x), cls)
                     || (width == 8 && ! issorted (x))))
        error ("storage_bench: %s read as %d %s", name, numel (x), class (x));
      end
      clear x;
      tic;
      x = host_floor (cls, n, 1);
      h = toc;
      clear x;
      fprintf (stderr, "storage_bench: FileRead %s %.0f MB/s, host floor %.0f MB/s\n", ...
               name, bytes / t / 1e6, bytes / h / 1e6);
      if (r > 0)
        read(r) = bytes / t / 1e6;
        host(r) = bytes / h / 1e6;
      end
    end
    printf ("fileread_%s_mbps %.6g\n", cls, median (read));
    printf ("host_floor_%s_mbps %.6g\n", cls, median (host));
  end
end
