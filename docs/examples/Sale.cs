// A sale receipt through KasixProj.Kasix from C#, late bound: the object is
// created by its ProgID and every method is called by name, the answer pair
// (Rezultat, IzlezenStatus) passed by reference. Build for the bitness of the
// registered DLLs (x86 for the 32-bit Kasix.dll):
//   csc /platform:x86 Sale.cs        Sale.exe [port]    (default 1: COM1)
using System;
using System.Reflection;

class Sale
{
    static object kasa;

    // Calls a method by name; the arguments marked in byRef are passed by
    // reference and come back changed in args.
    static object Call(string name, object[] args, params int[] byRef)
    {
        ParameterModifier[] modifiers = null;
        if (byRef.Length > 0)
        {
            ParameterModifier refs = new ParameterModifier(args.Length);
            foreach (int i in byRef)
                refs[i] = true;
            modifiers = new ParameterModifier[] { refs };
        }
        return kasa.GetType().InvokeMember(name, BindingFlags.InvokeMethod, null, kasa, args,
                                           modifiers, null, null);
    }

    // A method whose last two arguments are the answer pair; true when the
    // exchange completed and the printer did not refuse the command.
    static bool Fiscal(string what, string name, params object[] inputs)
    {
        object[] args = new object[inputs.Length + 2];
        inputs.CopyTo(args, 0);
        args[inputs.Length] = "";
        args[inputs.Length + 1] = "";
        int[] byRef = new int[args.Length];
        for (int i = 0; i < args.Length; i++)
            byRef[i] = i;
        bool ok = (bool)Call(name, args, byRef);
        string status = (string)args[args.Length - 1];
        if (!ok)
        {
            Console.WriteLine(what + ": no answer from the printer (" + args[args.Length - 2] + ")");
            return false;
        }
        string lines = (string)Call("DijagnostikaPrevedi", new object[] { status });
        foreach (string refused in new string[] { "0.0 ", "0.1 ", "1.1 ", "2.0 " })
        {
            if (lines.Contains(refused))
            {
                Console.WriteLine(what + ": refused by the printer:\n" + lines);
                return false;
            }
        }
        Console.WriteLine(what + ": done");
        return true;
    }

    static int Main(string[] argv)
    {
        byte port = argv.Length > 0 ? byte.Parse(argv[0]) : (byte)1;
        Type type = Type.GetTypeFromProgID("KasixProj.Kasix");
        if (type == null)
        {
            Console.WriteLine("KasixProj.Kasix is not registered");
            return 2;
        }
        kasa = Activator.CreateInstance(type);
        Console.WriteLine("Kasix " + Call("VerzijaKasix", new object[0]));
        int handle = (int)Call("InicirajPort", new object[] { port });
        if (handle <= 0)
        {
            Console.WriteLine("port " + port + " not opened: serial library code " + handle);
            return 1;
        }
        bool sold = Fiscal("open receipt", "PocniSmetka")
            // Description, quantity, unit price, tax rate in per cent.
            && Fiscal("line", "PecatiRed", "Kroasan", 3f, 35f, 5f)
            // Cash ("P"), the exact amount.
            && Fiscal("payment", "PlakanjeNaSmetkaSoNacin", "Vi blagodarime", "", "P", 105f)
            && Fiscal("close receipt", "ZatvaranjeNaSmetka");
        Call("ZatvoriPort", new object[0]);
        if (!sold)
            return 1;
        Console.WriteLine("Receipt printed.");
        return 0;
    }
}
